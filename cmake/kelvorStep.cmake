# kelvor_add_step(NAME [SOURCE_DIR dir] [BYPRODUCTS file...])
#
# Adds the target NAME, which runs kelvor in SOURCE_DIR (the current source
# directory by default) through kelvor-depfile: it leaves a stamp and a
# depfile in .kelvor-step/ of the current binary directory, a hidden
# directory kelvor never watches, and the build tool runs it again only when
# something the depfile names has changed, or the stamp or a byproduct is
# gone. The build directory is the build's: left out of what the depfile
# names where it lies in the tree and holds no inputs. Name every output
# kelvor makes as a BYPRODUCT, and make the targets that compile them depend
# on NAME (add_dependencies).
include_guard(GLOBAL)

if(CMAKE_VERSION VERSION_LESS 3.20)
    message(FATAL_ERROR "kelvor_add_step() needs CMake 3.20 or later, which reads a step's depfile with every generator")
endif()

# The step NAME: a target that runs kelvor-depfile with OPTIONS in
# SOURCE_DIR, its stamp and depfile in STEP_DIR, hidden: the walk never
# lists it, so the stamp and the depfile, written on every run, change
# nothing kelvor watches, even where the build directory is the source tree.
# The program is named by its path, which find_package(kelvor) keeps for the
# whole project, wherever it was called: the step may be made in a scope
# that never saw the package's imported targets.
function(_kelvor_step name step_dir source_dir)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "OPTIONS;BYPRODUCTS;DEPENDS")
    get_property(program GLOBAL PROPERTY _KELVOR_DEPFILE_PROGRAM)
    file(MAKE_DIRECTORY "${step_dir}")
    set(stamp "${step_dir}/${name}.stamp")
    set(depfile "${step_dir}/${name}.d")
    set(options ${arg_OPTIONS})
    # Ninja takes the newest of a step's inputs and its depfile as the time
    # the step saw them: a depfile CMake writes anew once the step is done
    # (policy CMP0116's new behaviour) would pass a file saved in that same
    # clock tick for one the step saw. Ninja is handed the depfile as
    # kelvor-depfile writes it, dated as the stamp, its target the stamp as
    # Ninja names it; Makefiles always get CMake's, and compare the stamp
    # alone.
    # Ninja loads one depfile in a time that grows faster than its names:
    # what the step watches is dealt out over a few steps of their own,
    # each of which, run when something it watches changed, only touches
    # its stamp, which the step depends on.
    set(depends ${arg_DEPENDS})
    cmake_policy(PUSH)
    if(CMAKE_GENERATOR MATCHES "Ninja")
        cmake_policy(SET CMP0116 OLD)
        file(RELATIVE_PATH target "${CMAKE_BINARY_DIR}" "${stamp}")
        list(APPEND options --target "${target}")
        foreach(share RANGE 1 8)
            set(watch "${step_dir}/${name}.watch${share}")
            file(RELATIVE_PATH watch_target "${CMAKE_BINARY_DIR}" "${watch}")
            add_custom_command(
                OUTPUT "${watch}"
                COMMAND "${CMAKE_COMMAND}" -E touch "${watch}"
                DEPFILE "${watch}.d"
                COMMENT "Something kelvor watches changed"
                VERBATIM)
            list(APPEND depends "${watch}")
            list(APPEND options --watch "${watch}.d=${watch_target}")
        endforeach()
    else()
        cmake_policy(SET CMP0116 NEW)
    endif()
    add_custom_command(
        OUTPUT "${stamp}"
        BYPRODUCTS ${arg_BYPRODUCTS}
        COMMAND "${program}" ${options} "${stamp}" "${depfile}"
        WORKING_DIRECTORY "${source_dir}"
        DEPFILE "${depfile}"
        DEPENDS "${program}" ${depends}
        COMMENT "Bringing moc, uic and rcc outputs up to date"
        VERBATIM)
    cmake_policy(POP)
    add_custom_target(${name} DEPENDS "${stamp}")
endfunction()

function(kelvor_add_step name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE_DIR" "BYPRODUCTS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kelvor_add_step(): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_SOURCE_DIR)
        set(arg_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    _kelvor_step(${name} "${CMAKE_CURRENT_BINARY_DIR}/.kelvor-step" "${arg_SOURCE_DIR}"
        OPTIONS --build-dir "${CMAKE_BINARY_DIR}"
        BYPRODUCTS ${arg_BYPRODUCTS})
endfunction()

# kelvor_target_sources(TARGET)
#
# Takes TARGET over from AUTOMOC, AUTOUIC and AUTORCC (they are turned off
# for it), and gives it what they would, from kelvor: call it after the
# target is made, wherever the project made it (its sources may be added to
# later, until the end of the configuration). One step for the project's
# whole source tree (CMAKE_SOURCE_DIR) runs kelvor, with the generators of
# the project's Qt, and every target that calls this depends on it. TARGET
# is given:
#   - the moc_ files of its classes, compiled apart from its own sources in
#     sources of its own, a few headers to each, which the step writes
#     again only when the set of its headers that hold Q_OBJECT changes: the
#     .h files among its sources, and the .h (and _p.h) beside each of its
#     .cpp files, but those whose moc_ file one of its sources includes
#     itself;
#   - what AUTOMOC makes and kelvor does not, made by the step as AUTOMOC
#     makes it, into TARGET's own directory of the build: a source's own
#     moc file (#include "counter.moc"), and the moc_ file of a header
#     whose only macro is Q_GADGET or Q_NAMESPACE, or that lies outside
#     the tree;
#   - the qrc_ file of each .qrc among its sources, its functions named
#     after the collection (qInitResources_NAME, as AUTORCC names them); one
#     that lists a file the build makes is made by rcc after that file, as
#     AUTORCC makes it, not by kelvor;
#   - the directory of each .ui among its sources that holds none of its
#     .cpp files, and every AUTOUIC_SEARCH_PATHS directory, to find the
#     ui_ headers beside the forms.
# The header whose moc_ file a source of TARGET includes (#include
# "moc_counter.cpp") is found beside the source or in an include directory
# of TARGET, and a form whose ui_ header its sources or headers include
# also in an include directory. An input in the tree that no target of the
# configuration uses is left alone, as AUTOGEN leaves it: a directory it
# does not build may hold a header moc cannot read without that
# directory's options.
# moc, uic and rcc run with TARGET's options: its include directories and
# compile definitions and the compiler's own macros for moc, and its
# AUTOMOC_MOC_OPTIONS, AUTOUIC_OPTIONS and AUTORCC_OPTIONS (those of a .ui or
# .qrc source too). Sources marked SKIP_AUTOMOC, SKIP_AUTOUIC, SKIP_AUTORCC
# or SKIP_AUTOGEN are left alone, as AUTOGEN leaves them. Every output the
# step makes is one of its byproducts: the step lists them, and CMake reads
# the list again when it changes.
function(kelvor_target_sources target)
    if(NOT TARGET "${target}")
        message(FATAL_ERROR "kelvor_target_sources(): there is no target ${target}")
    endif()
    get_property(targets GLOBAL PROPERTY _KELVOR_TARGETS)
    if(NOT target IN_LIST targets)
        set_property(GLOBAL APPEND PROPERTY _KELVOR_TARGETS "${target}")
    endif()
    # AUTOGEN would make what kelvor makes a second time.
    set_target_properties("${target}" PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    # The project's Qt knows its generators, and where its headers lie,
    # where it was found: here, or in a scope like this one.
    foreach(tool IN ITEMS moc uic rcc)
        get_property(known GLOBAL PROPERTY _KELVOR_TOOL_${tool})
        foreach(qt IN ITEMS Qt6 Qt5)
            if(NOT known AND TARGET ${qt}::${tool})
                get_target_property(known ${qt}::${tool} LOCATION)
                if(known)
                    set_property(GLOBAL PROPERTY _KELVOR_TOOL_${tool} "${known}")
                endif()
            endif()
        endforeach()
    endforeach()
    get_property(known GLOBAL PROPERTY _KELVOR_QT_INCLUDES SET)
    foreach(qt IN ITEMS Qt6 Qt5)
        if(NOT known AND TARGET ${qt}::Core)
            get_target_property(includes ${qt}::Core INTERFACE_INCLUDE_DIRECTORIES)
            set_property(GLOBAL PROPERTY _KELVOR_QT_INCLUDES "${includes}")
            set(known TRUE)
        endif()
    endforeach()
    # Its collections of what the build makes, as its directory ends: their
    # custom commands belong there.
    get_target_property(source_dir "${target}" SOURCE_DIR)
    if(NOT source_dir STREQUAL CMAKE_SOURCE_DIR AND source_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        # A deferred call's arguments are read as it runs: the name is
        # written into it now.
        cmake_language(EVAL CODE "cmake_language(DEFER CALL _kelvor_collections [==[${target}]==])")
    endif()
    get_property(scheduled GLOBAL PROPERTY _KELVOR_SCHEDULED)
    if(NOT scheduled)
        set_property(GLOBAL PROPERTY _KELVOR_SCHEDULED TRUE)
        cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _kelvor_make_sources_step)
    endif()
    add_dependencies("${target}" kelvor_generate_sources)
endfunction()

# Writes content to path only where it differs: a file written again
# changes its time, and what depends on it is made again.
function(_kelvor_write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()

# Whether a source of target is marked to be left alone by that generator.
function(_kelvor_skipped out target path which)
    set(skipped FALSE)
    foreach(property IN ITEMS SKIP_AUTOGEN ${which})
        get_source_file_property(value "${path}" TARGET_DIRECTORY "${target}" ${property})
        if(value)
            set(skipped TRUE)
        endif()
    endforeach()
    set(${out} ${skipped} PARENT_SCOPE)
endfunction()

# The output kelvor makes of an input: prefix, the name up to its first
# dot, suffix, beside it.
function(_kelvor_output out path prefix suffix)
    get_filename_component(dir "${path}" DIRECTORY)
    get_filename_component(name "${path}" NAME)
    string(FIND "${name}" "." dot)
    if(NOT dot EQUAL -1)
        string(SUBSTRING "${name}" 0 ${dot} name)
    endif()
    set(${out} "${dir}/${prefix}${name}${suffix}" PARENT_SCOPE)
    set(${out}_base "${name}" PARENT_SCOPE)
endfunction()

# The input kelvor makes the file at path of, beside it (moc_NAME.cpp of
# NAME.h or NAME.*.h, ui_NAME.h of a .ui, qrc_NAME.cpp of a .qrc), or
# nothing where the file is no output of kelvor's.
function(_kelvor_input_of out path)
    set(${out} "" PARENT_SCOPE)
    get_filename_component(dir "${path}" DIRECTORY)
    get_filename_component(name "${path}" NAME)
    foreach(kind IN ITEMS "moc_;[.]cpp;h" "ui_;[.]h;ui" "qrc_;[.]cpp;qrc")
        list(GET kind 0 prefix)
        list(GET kind 1 suffix)
        list(GET kind 2 tail)
        if(NOT name MATCHES "^${prefix}([^.]+)${suffix}$")
            continue()
        endif()
        set(base "${CMAKE_MATCH_1}")
        if(EXISTS "${dir}/${base}.${tail}")
            set(${out} "${dir}/${base}.${tail}" PARENT_SCOPE)
            return()
        endif()
        file(GLOB inputs LIST_DIRECTORIES FALSE "${dir}/${base}.*.${tail}")
        if(inputs)
            list(SORT inputs)
            list(GET inputs 0 input)
            set(${out} "${input}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

# The files a resource collection lists, absolute: what rcc reads.
function(_kelvor_listed out qrc)
    get_filename_component(dir "${qrc}" DIRECTORY)
    file(READ "${qrc}" text)
    string(REGEX REPLACE "<!--.*-->" "" text "${text}")
    string(REGEX MATCHALL "<file[^>]*>[^<]*</file>" files "${text}")
    set(listed)
    foreach(file IN LISTS files)
        string(REGEX REPLACE "<file[^>]*>[ \t\r\n]*([^<]*[^< \t\r\n])[ \t\r\n]*</file>" "\\1" file "${file}")
        get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${dir}")
        list(APPEND listed "${file}")
    endforeach()
    set(${out} "${listed}" PARENT_SCOPE)
endfunction()

# Options that cannot reach what kelvor makes, named with the target at
# configuration: an output that is not C++ (uic's other generators, rcc's
# binary or two-pass resources), or none on a system that runs no script.
function(_kelvor_check_options target property options)
    set(scripts TRUE)
    if(CMAKE_HOST_WIN32)
        set(scripts FALSE)
    endif()
    if(options AND NOT scripts)
        message(WARNING "kelvor_target_sources(${target}): ${property} (${options}) cannot be honoured: on Windows "
            "the generators run as kelvor runs them, with no options of the target's")
    endif()
    foreach(option IN LISTS options)
        if(option MATCHES "^-(-?generator|g|-?binary|-?pass|-?python)$")
            message(WARNING "kelvor_target_sources(${target}): ${property} ${option} cannot be honoured: the "
                "outputs kelvor makes are C++ sources, made in one pass")
        endif()
    endforeach()
endfunction()

# The options of a generator for target, written where the step reads
# them, one a line, once the configuration is generated: a property's
# generator expressions are known then.
function(_kelvor_write_flags path content)
    file(GENERATE OUTPUT "${path}" CONTENT "${content}")
endfunction()

# The compiler's own macros, as moc is told them (AUTOMOC's moc_predefs.h):
# Qt's headers decide what they declare by them.
function(_kelvor_predefs path)
    set(text "")
    if(CMAKE_CXX_COMPILER_PREDEFINES_COMMAND)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER_PREDEFINES_COMMAND}
            OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE failed)
        if(failed)
            set(text "")
        endif()
    endif()
    _kelvor_write_if_changed("${path}" "${text}")
endfunction()

# The options rcc is given for a collection of target (its target's, then
# its own, but a name), and the name Q_INIT_RESOURCE uses: one its options
# give, or the collection's own, as AUTORCC names them.
function(_kelvor_collection_options out_options out_name target path source)
    _kelvor_output(output "${path}" "qrc_" ".cpp")
    set(name "${output_base}")
    get_target_property(target_options "${target}" AUTORCC_OPTIONS)
    get_source_file_property(options "${path}" TARGET_DIRECTORY "${target}" AUTORCC_OPTIONS)
    foreach(list IN ITEMS target_options options)
        if(NOT ${list})
            set(${list} "")
        endif()
    endforeach()
    set(options ${target_options} ${options})
    _kelvor_check_options("${target}" "AUTORCC_OPTIONS of ${source}" "${options}")
    list(FIND options "-name" at)
    if(at EQUAL -1)
        list(FIND options "--name" at)
    endif()
    if(NOT at EQUAL -1)
        math(EXPR after "${at} + 1")
        list(LENGTH options count)
        if(after LESS count)
            list(GET options ${after} name)
            list(REMOVE_AT options ${after})
        endif()
        list(REMOVE_AT options ${at})
    endif()
    string(MAKE_C_IDENTIFIER "${name}" name)
    set(${out_options} "${options}" PARENT_SCOPE)
    set(${out_name} "${name}" PARENT_SCOPE)
endfunction()

# The collections of target that list a file the build makes, made after
# that file by rcc as AUTORCC runs it, into the target's directory of the
# build: the step runs before every target, and kelvor leaves them alone.
# Called in the target's own directory, where its custom commands belong.
function(_kelvor_collections target)
    get_property(rcc GLOBAL PROPERTY _KELVOR_TOOL_rcc)
    get_target_property(sources "${target}" SOURCES)
    get_target_property(source_dir "${target}" SOURCE_DIR)
    get_target_property(binary_dir "${target}" BINARY_DIR)
    if(NOT rcc OR NOT sources)
        return()
    endif()
    foreach(source IN LISTS sources)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        if(source MATCHES "\\$<" OR NOT path MATCHES "\\.qrc$" OR NOT EXISTS "${path}")
            continue()
        endif()
        _kelvor_skipped(skipped "${target}" "${path}" SKIP_AUTORCC)
        if(skipped)
            continue()
        endif()
        _kelvor_listed(listed "${path}")
        set(made_by_build FALSE)
        foreach(file IN LISTS listed)
            get_source_file_property(file_generated "${file}" TARGET_DIRECTORY "${target}" GENERATED)
            if(file_generated OR NOT EXISTS "${file}")
                set(made_by_build TRUE)
            endif()
        endforeach()
        if(NOT made_by_build)
            continue()
        endif()
        _kelvor_collection_options(options name "${target}" "${path}" "${source}")
        _kelvor_output(output "${path}" "qrc_" ".cpp")
        set(output "${binary_dir}/.kelvor-step/${target}/qrc_${output_base}.cpp")
        add_custom_command(OUTPUT "${output}"
            COMMAND "${rcc}" ${options} -name "${name}" "${path}" -o "${output}"
            DEPENDS "${path}" ${listed} "${rcc}"
            COMMENT "Making ${output_base}.qrc's resources for ${target}, after the files it lists"
            VERBATIM)
        # A file it lists later is a dependency only once CMake reads it again.
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
        set_property(GLOBAL APPEND PROPERTY _KELVOR_LEFT_OUT "${path}")
        target_sources("${target}" PRIVATE "${output}")
        set_source_files_properties("${output}" PROPERTIES GENERATED TRUE SKIP_AUTOGEN TRUE)
    endforeach()
endfunction()

# Run once the whole project is configured, when every target's sources
# are known: the step, its byproducts, and what each target is given.
function(_kelvor_make_sources_step)
    set(step_dir "${CMAKE_BINARY_DIR}/.kelvor-step")
    set(flags_dir "${step_dir}/flags")
    file(MAKE_DIRECTORY "${flags_dir}")
    set(manifest "${step_dir}/sources.manifest")
    set(outputs_list "${step_dir}/outputs.txt")
    set(predefs "${step_dir}/moc_predefs.h")
    _kelvor_predefs("${predefs}")
    foreach(tool IN ITEMS moc uic rcc)
        get_property(${tool}_program GLOBAL PROPERTY _KELVOR_TOOL_${tool})
    endforeach()

    # moc is told the compiler's macros and the include directories a
    # compile of the target has, but for the compiler's own (AUTOMOC leaves
    # those out too). The step makes nothing of an input no target uses;
    # the generators' scripts still have options for one: Qt's.
    set(implicit "")
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" dir "${dir}")
        string(REPLACE "," "$<COMMA>" dir "${dir}")
        string(REPLACE ">" "$<ANGLE-R>" dir "${dir}")
        list(APPEND implicit "${dir}")
    endforeach()
    list(JOIN implicit "|" implicit)
    if(NOT implicit)
        set(implicit "^$")
    else()
        set(implicit "^(${implicit})$")
    endif()
    get_property(qt_includes GLOBAL PROPERTY _KELVOR_QT_INCLUDES)
    set(none_moc "--include\n${predefs}\n")
    foreach(dir IN LISTS qt_includes)
        string(APPEND none_moc "-I${dir}\n")
    endforeach()
    _kelvor_write_flags("${flags_dir}/none.moc" "${none_moc}")
    set(manifest_text "kelvor manifest 3\nlist ${outputs_list}\nflags moc ${flags_dir}/none.moc\n")

    set(bundles)
    set(flags_files "${flags_dir}/none.moc")
    get_property(targets GLOBAL PROPERTY _KELVOR_TARGETS)
    # The collections of the targets of this directory (those of the others
    # were done as their directories ended).
    foreach(target IN LISTS targets)
        get_target_property(source_dir "${target}" SOURCE_DIR)
        if(source_dir STREQUAL CMAKE_SOURCE_DIR)
            _kelvor_collections("${target}")
        endif()
    endforeach()
    foreach(target IN LISTS targets)
        get_target_property(sources "${target}" SOURCES)
        get_target_property(source_dir "${target}" SOURCE_DIR)
        get_target_property(binary_dir "${target}" BINARY_DIR)
        set(own_dir "${binary_dir}/.kelvor-step/${target}")
        file(MAKE_DIRECTORY "${own_dir}/include")
        # A source's own moc file is found where AUTOMOC puts it: in an
        # include directory of the target's.
        target_include_directories("${target}" PRIVATE "${own_dir}/include")

        # Its generators' options.
        set(incs "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,${implicit}>")
        set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
        get_target_property(moc_options "${target}" AUTOMOC_MOC_OPTIONS)
        get_target_property(uic_options "${target}" AUTOUIC_OPTIONS)
        get_target_property(rcc_options "${target}" AUTORCC_OPTIONS)
        foreach(kind IN ITEMS moc uic rcc)
            if(NOT ${kind}_options)
                set(${kind}_options "")
            endif()
        endforeach()
        _kelvor_check_options("${target}" AUTOMOC_MOC_OPTIONS "${moc_options}")
        _kelvor_check_options("${target}" AUTOUIC_OPTIONS "${uic_options}")
        _kelvor_check_options("${target}" AUTORCC_OPTIONS "${rcc_options}")
        list(JOIN moc_options "\n" moc_lines)
        list(JOIN uic_options "\n" uic_lines)
        # A name is the collection's; kelvor names it resources, and the
        # compile names it as the options do.
        set(named "")
        set(skip_next FALSE)
        foreach(option IN LISTS rcc_options)
            if(skip_next)
                set(skip_next FALSE)
            elseif(option MATCHES "^--?name$")
                set(skip_next TRUE)
            else()
                list(APPEND named "${option}")
            endif()
        endforeach()
        list(JOIN named "\n" rcc_lines)
        _kelvor_write_flags("${flags_dir}/${target}.moc"
            "--include\n${predefs}\n$<$<BOOL:${incs}>:-I$<JOIN:${incs},\n-I>\n>$<$<BOOL:${defs}>:-D$<JOIN:${defs},\n-D>\n>${moc_lines}\n")
        _kelvor_write_flags("${flags_dir}/${target}.uic" "${uic_lines}\n")
        _kelvor_write_flags("${flags_dir}/${target}.rcc" "${rcc_lines}\n")
        list(APPEND flags_files "${flags_dir}/${target}.moc" "${flags_dir}/${target}.uic" "${flags_dir}/${target}.rcc")
        string(APPEND manifest_text "target ${target}\ndir ${own_dir}\n"
            "flags moc ${flags_dir}/${target}.moc\nflags uic ${flags_dir}/${target}.uic\nflags rcc ${flags_dir}/${target}.rcc\n")

        # kelvor's outputs beside their inputs among the sources (a glob of
        # *.cpp once a build made them) are not the target's own: a class's
        # moc_ file is compiled with the others, in the order of their
        # headers, and its header is the target's; a collection's is added
        # below.
        set(kept)
        set(headers)
        foreach(source IN LISTS sources)
            set(input "")
            if(NOT source MATCHES "\\$<")
                get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
                _kelvor_input_of(input "${path}")
            endif()
            if(NOT input)
                list(APPEND kept "${source}")
            elseif(input MATCHES "\\.h$")
                list(APPEND headers "${input}")
            endif()
        endforeach()
        if(NOT kept STREQUAL sources)
            set_property(TARGET "${target}" PROPERTY SOURCES "${kept}")
            set(sources "${kept}")
        endif()

        set(cpp_dirs)
        set(form_dirs)
        set(source_lines "")
        set(form_lines "")
        set(collection_lines "")
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<")
                continue() # known only as the build system is written
            endif()
            get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
            get_filename_component(dir "${path}" DIRECTORY)
            get_source_file_property(generated "${path}" TARGET_DIRECTORY "${target}" GENERATED)
            # What the build makes is the build's: made after the step, it
            # can be none of the step's inputs, nor a source it reads (the
            # step's depfile would name what a rule after it makes: a cycle).
            if(generated)
                if(path MATCHES "\\.(h|ui|qrc)$")
                    set_property(GLOBAL APPEND PROPERTY _KELVOR_LEFT_OUT "${path}")
                endif()
                continue()
            endif()
            if(path MATCHES "\\.h$")
                _kelvor_skipped(skipped "${target}" "${path}" SKIP_AUTOMOC)
                if(NOT skipped)
                    list(APPEND headers "${path}")
                endif()
            elseif(path MATCHES "\\.(cpp|cc|cxx|c\\+\\+|C)$")
                list(APPEND cpp_dirs "${dir}")
                _kelvor_skipped(skipped "${target}" "${path}" SKIP_AUTOMOC)
                if(NOT skipped AND NOT path MATCHES "/\\.kelvor-step/")
                    string(APPEND source_lines "source ${path}\n")
                    get_filename_component(base "${path}" NAME_WLE)
                    foreach(beside IN ITEMS "${dir}/${base}.h" "${dir}/${base}_p.h")
                        if(EXISTS "${beside}")
                            _kelvor_skipped(skipped "${target}" "${beside}" SKIP_AUTOMOC)
                            if(NOT skipped)
                                list(APPEND headers "${beside}")
                            endif()
                        endif()
                    endforeach()
                endif()
            elseif(path MATCHES "\\.ui$")
                _kelvor_skipped(skipped "${target}" "${path}" SKIP_AUTOUIC)
                if(NOT skipped)
                    list(APPEND form_dirs "${dir}")
                    string(APPEND form_lines "form ${path}\n")
                    get_source_file_property(options "${path}" TARGET_DIRECTORY "${target}" AUTOUIC_OPTIONS)
                    if(options)
                        _kelvor_check_options("${target}" "AUTOUIC_OPTIONS of ${source}" "${options}")
                        string(SHA1 key "${path}")
                        string(SUBSTRING "${key}" 0 12 key)
                        list(JOIN options "\n" lines)
                        _kelvor_write_flags("${flags_dir}/${target}/${key}.uic" "${uic_lines}\n${lines}\n")
                        list(APPEND flags_files "${flags_dir}/${target}/${key}.uic")
                        string(APPEND form_lines "flags uic ${flags_dir}/${target}/${key}.uic\n")
                    endif()
                endif()
            elseif(path MATCHES "\\.qrc$")
                _kelvor_skipped(skipped "${target}" "${path}" SKIP_AUTORCC)
                get_property(left_out GLOBAL PROPERTY _KELVOR_LEFT_OUT)
                if(NOT skipped AND NOT path IN_LIST left_out)
                    _kelvor_output(output "${path}" "qrc_" ".cpp")
                    _kelvor_collection_options(options name "${target}" "${path}" "${source}")
                    string(APPEND collection_lines "collection ${path}\n")
                    if(options)
                        string(SHA1 key "${path}")
                        string(SUBSTRING "${key}" 0 12 key)
                        list(JOIN options "\n" lines)
                        _kelvor_write_flags("${flags_dir}/${target}/${key}.rcc" "${lines}\n")
                        list(APPEND flags_files "${flags_dir}/${target}/${key}.rcc")
                        string(APPEND collection_lines "flags rcc ${flags_dir}/${target}/${key}.rcc\n")
                    endif()
                    # Named after the collection, as AUTORCC names them:
                    # kelvor runs rcc with -name resources.
                    target_sources("${target}" PRIVATE "${output}")
                    set_source_files_properties("${output}" TARGET_DIRECTORY "${target}" PROPERTIES
                        GENERATED TRUE SKIP_AUTOGEN TRUE
                        COMPILE_DEFINITIONS "qInitResources_resources=qInitResources_${name};qCleanupResources_resources=qCleanupResources_${name}")
                endif()
            endif()
        endforeach()
        list(REMOVE_DUPLICATES headers)
        string(APPEND manifest_text "${source_lines}${form_lines}${collection_lines}")
        # Where a source's #include of a moc_ file or a ui_ header finds it,
        # as far as it is known now: the generators' options, with what the
        # target takes from others, are known only as the build system is
        # written, after the step's outputs are first listed.
        get_target_property(include_dirs "${target}" INCLUDE_DIRECTORIES)
        if(include_dirs)
            foreach(dir IN LISTS include_dirs)
                if(NOT dir MATCHES "\\$<")
                    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${source_dir}")
                    string(APPEND manifest_text "include ${dir}\n")
                endif()
            endforeach()
        endif()
        # The ui_ headers lie beside their forms.
        get_target_property(search "${target}" AUTOUIC_SEARCH_PATHS)
        if(search)
            foreach(dir IN LISTS search)
                get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${source_dir}")
                list(APPEND form_dirs "${dir}")
                string(APPEND manifest_text "search ${dir}\n")
            endforeach()
        endif()
        list(REMOVE_DUPLICATES form_dirs)
        foreach(dir IN LISTS form_dirs)
            if(NOT dir IN_LIST cpp_dirs)
                target_include_directories("${target}" PRIVATE "${dir}")
            endif()
        endforeach()
        # The moc_ files of its classes, compiled apart from them in one
        # source, in the order of their headers' paths: what AUTOMOC's
        # mocs_compilation.cpp is. A class's moc code may need a type its
        # header only declares, which another header, earlier in that one
        # source, defines: projects build on that, and parts would break
        # them.
        set(bundle "${binary_dir}/.kelvor-step/${target}_mocs.cpp")
        target_sources("${target}" PRIVATE "${bundle}")
        set_source_files_properties("${bundle}" TARGET_DIRECTORY "${target}" PROPERTIES GENERATED TRUE SKIP_AUTOGEN TRUE)
        list(APPEND bundles "${bundle}")
        string(APPEND manifest_text "bundle ${bundle}\n")
        foreach(header IN LISTS headers)
            string(APPEND manifest_text "header ${header}\n")
        endforeach()
    endforeach()
    get_property(left_out GLOBAL PROPERTY _KELVOR_LEFT_OUT)
    set(left_out_lines "")
    foreach(path IN LISTS left_out)
        string(APPEND left_out_lines "left-out ${path}\n")
    endforeach()
    string(REPLACE "flags moc ${flags_dir}/none.moc\n" "flags moc ${flags_dir}/none.moc\n${left_out_lines}"
        manifest_text "${manifest_text}")

    set(options --build-dir "${CMAKE_BINARY_DIR}" --manifest "${manifest}")
    foreach(tool IN ITEMS moc uic rcc)
        if(${tool}_program)
            list(APPEND options --tool "${tool}.exe=${${tool}_program}")
        endif()
    endforeach()

    # Every output the step makes is one of its byproducts: listed by the
    # step as it makes them, and before any build by a look at the tree that
    # makes nothing. A list the step changes has CMake read it again before
    # the next build.
    get_property(program GLOBAL PROPERTY _KELVOR_DEPFILE_PROGRAM)
    set(manifest_changed TRUE)
    if(EXISTS "${manifest}")
        file(READ "${manifest}" old)
        if(old STREQUAL manifest_text)
            set(manifest_changed FALSE)
        endif()
    endif()
    _kelvor_write_if_changed("${manifest}" "${manifest_text}")
    if(manifest_changed OR NOT EXISTS "${outputs_list}")
        execute_process(COMMAND "${program}" --survey ${options}
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
            RESULT_VARIABLE failed
            ERROR_VARIABLE said)
        if(failed)
            message(WARNING "kelvor: could not list the outputs of the step before the first build: ${said}")
        endif()
    endif()
    set(byproducts ${bundles})
    if(EXISTS "${outputs_list}")
        file(STRINGS "${outputs_list}" listed)
        list(APPEND byproducts ${listed})
    endif()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${outputs_list}")
    _kelvor_step(kelvor_generate_sources "${step_dir}" "${CMAKE_SOURCE_DIR}"
        OPTIONS ${options}
        BYPRODUCTS ${byproducts}
        DEPENDS "${manifest}" ${flags_files})
endfunction()
