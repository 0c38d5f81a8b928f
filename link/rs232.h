// Request schedule, reception, the single-frame write and the link worker of the controller
// link. Boxes and lamps go to the screen the console installs (link/linkui.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/dataitem.h"

// ---- Request schedule ---------------------------------------------------------------------
extern Flag tx_package_flag; // 1 while a call of RS232Send has built a frame
extern Flag sendLedON;       // 1: the schedule keeps sending; the transmit lamp blinks

// Sends at most one request: a pending write, else a page read, else the monitor poll.
void RS232Send();

// ---- Reception ----------------------------------------------------------------------------
inline constexpr std::size_t kReceiveBufferSize = 1024;
inline constexpr std::int32_t kFrameCapacity = 199; // bytes collected of one frame at most

extern unsigned char receive_buffer[kReceiveBufferSize];
extern Flag receive_leng;
extern Flag receive_count;
extern Flag receive_frame_end_delay;
extern Flag receive_frame_end_delay_begin;
extern Flag receive_frame_end_delay_end;
extern Flag receive_frame_end_flag;
extern Flag receive_frame_length;
extern Flag com_idle_delay;
extern Flag com_idle_delay_begin;
extern Flag com_idle_delay_end;
extern Flag recieveLedON;
extern Flag recieveLedShineDelay;

// One reception step: receive lamp, read poll, reply clock, hand-over to the parser.
void RS232Rec();

// ---- The line and writing a request ---------------------------------------------------------
// Claims the line: com_idle from 1 to 0 in one step. False when another claimant has it.
// Reception frees it again (and the port dialog, on an opening or after its failed write).
bool claimLine();

// Writes the count bytes of modbus_tx_buffer to port on a line that the caller has just
// claimed; the caller holds modbus_line_mutex and built the request. No reply is outstanding
// on a line just claimed, so what the input queue holds (a late reply, a second copy of one,
// another device's frame) is discarded first: a reply is made only of bytes that arrived after
// its request. True when all count bytes were written.
bool writeClaimedRequest(int port, int count);

// The single-frame write: builds one 8-byte request into modbus_tx_buffer and writes it to
// port active_comselect at once, on a line that the caller has claimed on this thread (the
// link worker, or the port dialog with the worker held). 0 on success; -1 after its message
// box ("Port not open! " or "Com write failed 11! ").
int send_1frame(int function, int reg, int value);

// The single-frame write for a caller on another thread than the link worker's (the access
// timer): finds the line free and claims it, discards the input queue and writes the frame as
// one step under modbus_line_mutex, so that no reception poll falls between the claim and the
// write. kLineBusy when another claimant holds the line (nothing is sent), else as send_1frame;
// after -1 the line stays claimed.
inline constexpr int kLineBusy = 1;
int claimLineAndSend_1frame(int function, int reg, int value);

// ---- Link worker --------------------------------------------------------------------------
extern Flag tx_package_flag_send; // set by send_1frame after a good write
extern Flag sendLedON_1;
extern Flag sendLedShineDelay;

// The link worker's thread routine: passes of about 100 ms until RS232COMThreadStop.
// 0 after a stop request, -1 after a failed access write.
int RS232COMThread(void* unused);

// The port dialog has just opened a port, with the worker held. Nothing outstanding on the old
// line can be answered on the new one: reception drops its partial frame and its reply clock,
// the line is free, every page is marked to be read again from the controller now on the line,
// and the access write waits for that controller's acknowledgement.
void linkPortOpened();

// One pass of the link worker, without its hold point, stop test and sleep: an open-port pass
// (access write or schedule, transmit lamp, reception) or a closed-port pass (page reads
// marked again). -1 when the worker must end (its access write failed), else 0.
int RS232COMThreadPass();

// Resets the globals of the schedule, reception and the link worker to their static start
// values (tests only; the tables and link flags: resetLinkState).
void resetLinkWorkerState();

// Blink rule of both lamps: advances counter (0 to 10, back to 0 after 10) and returns 1
// (lit) while the new count is below 3, else 0 (dark).
int advanceBlink(Flag& counter);
