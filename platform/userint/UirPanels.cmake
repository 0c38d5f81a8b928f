# uir_panels(TARGET <target> [INCLUDE_DIR_VAR <var>] FILES <a.uir> ... [IMAGES <x.png> ...])
#
# For each panel file writes its header of constants (mainwin.uir -> mainwin.h) into a folder
# of the target's own (two programs may have different files of the same name), and one
# source file that embeds the panel files and images in the target and registers them by
# file name at start-up. The folder is added to the target's include path and, when
# INCLUDE_DIR_VAR is given, stored in that variable for other targets.
function(uir_panels)
    cmake_parse_arguments(UIR "" "TARGET;INCLUDE_DIR_VAR" "FILES;IMAGES" ${ARGN})
    if(NOT UIR_TARGET OR NOT UIR_FILES)
        message(FATAL_ERROR "uir_panels: TARGET and FILES are required")
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/uir_${UIR_TARGET})
    # uirgen writes into this folder; Ninja makes an output's folder by itself, Make does not.
    file(MAKE_DIRECTORY ${dir})
    set(headers)
    set(embed_args)
    set(inputs)
    foreach(file ${UIR_FILES})
        get_filename_component(path ${file} ABSOLUTE)
        get_filename_component(name ${file} NAME)
        get_filename_component(base ${file} NAME_WE)
        add_custom_command(
            OUTPUT ${dir}/${base}.h
            COMMAND uirgen header ${path} ${dir}/${base}.h
            DEPENDS uirgen ${path}
            COMMENT "uirgen: ${name} -> ${base}.h"
            VERBATIM)
        list(APPEND headers ${dir}/${base}.h)
        list(APPEND embed_args --panel ${name} ${path})
        list(APPEND inputs ${path})
    endforeach()
    foreach(file ${UIR_IMAGES})
        get_filename_component(path ${file} ABSOLUTE)
        get_filename_component(name ${file} NAME)
        list(APPEND embed_args --image ${name} ${path})
        list(APPEND inputs ${path})
    endforeach()
    add_custom_command(
        OUTPUT ${dir}/uir_embedded.cpp
        COMMAND uirgen embed ${dir}/uir_embedded.cpp ${embed_args}
        DEPENDS uirgen ${inputs}
        COMMENT "uirgen: embedding panel files in ${UIR_TARGET}"
        VERBATIM)
    target_sources(${UIR_TARGET} PRIVATE ${headers} ${dir}/uir_embedded.cpp)
    target_include_directories(${UIR_TARGET} PRIVATE ${dir})
    if(UIR_INCLUDE_DIR_VAR)
        set(${UIR_INCLUDE_DIR_VAR} ${dir} PARENT_SCOPE)
    endif()
endfunction()
