// Hand-over of a record's value between the operator's entry, the request schedule and the
// reply parser.
//
// One `value` field serves both directions. While a record waits to be written, it keeps the
// value the operator entered: a reply of a table read that arrives before the write has gone
// out marks the record updated but leaves that value alone, so the write carries what the
// operator asked for. The three steps below run under one small mutex, so that no reply can
// slip in between the operator's store and the request mark, nor between the schedule's
// clearing of the mark and its read of the value.
#pragma once

#include "link/dataitem.h"

// Operator side: stores value, then sets write_request.
void requestWrite(DataItem& item, double value);

// Schedule side: when write_request is 1, clears it, reads value into `value` and returns
// true; otherwise changes nothing and returns false.
bool takeWrite(DataItem& item, double& value);

// Parser side: stores value unless a write is pending for the record, then sets updated.
void storeReplyValue(DataItem& item, double value);
