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
function(_kelvor_step name step_dir source_dir)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "OPTIONS;BYPRODUCTS;DEPENDS")
    file(MAKE_DIRECTORY "${step_dir}")
    set(stamp "${step_dir}/${name}.stamp")
    set(depfile "${step_dir}/${name}.d")
    set(depends)
    if(arg_DEPENDS)
        set(depends DEPENDS ${arg_DEPENDS})
    endif()
    # Ninja takes the newest of a step's inputs and its depfile as the time
    # the step saw them: a depfile CMake writes anew once the step is done
    # (policy CMP0116's new behaviour) would pass a file saved in that same
    # clock tick for one the step saw. Ninja is handed the depfile as
    # kelvor-depfile writes it, dated as the stamp, its target the stamp as
    # Ninja names it; Makefiles always get CMake's, and compare the stamp
    # alone.
    set(options ${arg_OPTIONS})
    cmake_policy(PUSH)
    if(CMAKE_GENERATOR MATCHES "Ninja")
        cmake_policy(SET CMP0116 OLD)
        file(RELATIVE_PATH target "${CMAKE_BINARY_DIR}" "${stamp}")
        list(APPEND options --target "${target}")
    else()
        cmake_policy(SET CMP0116 NEW)
    endif()
    add_custom_command(
        OUTPUT "${stamp}"
        BYPRODUCTS ${arg_BYPRODUCTS}
        COMMAND kelvor::depfile ${options} "${stamp}" "${depfile}"
        WORKING_DIRECTORY "${source_dir}"
        DEPFILE "${depfile}"
        ${depends}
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
# What AUTOMOC, AUTOUIC and AUTORCC give TARGET, from kelvor: call it after
# the target is made (its sources may be added to later, until the end of
# the configuration). One step for the project's whole source tree
# (CMAKE_SOURCE_DIR) runs kelvor, with the generators of the project's Qt
# (the Qt6:: or Qt5:: moc, uic and rcc targets, where found), and every
# target that calls this depends on it. TARGET is given:
#   - the moc_ files of its classes, compiled apart from its own sources in
#     one source of its own, which the step writes again only when the set
#     of its headers that hold Q_OBJECT changes: the .h files among its
#     sources, and the .h (and _p.h) beside each of its .cpp files, but
#     those whose moc_ file one of its sources includes itself;
#   - the qrc_ file of each .qrc among its sources, its functions named
#     after the collection (qInitResources_NAME, as AUTORCC names them);
#   - the directory of each .ui among its sources that holds none of its
#     .cpp files, and every AUTOUIC_SEARCH_PATHS directory, to find the
#     ui_ headers beside the forms.
# Sources marked SKIP_AUTOMOC, SKIP_AUTOUIC, SKIP_AUTORCC or SKIP_AUTOGEN
# are left alone, as AUTOGEN leaves them. Every output the step makes is
# one of its byproducts: the moc_ files of the headers that hold Q_OBJECT
# as CMake configures; one made for a class that gained it since is named
# in the step's depfile instead.
function(kelvor_target_sources target)
    if(NOT TARGET "${target}")
        message(FATAL_ERROR "kelvor_target_sources(): there is no target ${target}")
    endif()
    get_property(targets GLOBAL PROPERTY _KELVOR_TARGETS)
    if(NOT target IN_LIST targets)
        set_property(GLOBAL APPEND PROPERTY _KELVOR_TARGETS "${target}")
    endif()
    # The project's Qt knows its generators where it was found: here.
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

# Run once the whole project is configured, when every target's sources
# are known: the step, its byproducts, and what each target is given.
function(_kelvor_make_sources_step)
    set(step_dir "${CMAKE_BINARY_DIR}/.kelvor-step")
    file(MAKE_DIRECTORY "${step_dir}")
    set(manifest "${step_dir}/sources.manifest")
    set(moc_list "${step_dir}/moc-outputs.txt")
    set(headers_a_bundle 16)
    set(manifest_text "kelvor bundles 2\nlist ${moc_list}\n")
    set(byproducts)
    set(build_files)
    set(candidates) # every header whose moc_ file a bundle may include
    get_property(targets GLOBAL PROPERTY _KELVOR_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(sources "${target}" SOURCES)
        get_target_property(source_dir "${target}" SOURCE_DIR)
        get_target_property(binary_dir "${target}" BINARY_DIR)
        set(headers)
        set(cpps)
        set(cpp_dirs)
        set(form_dirs)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<")
                continue() # known only as the build system is written
            endif()
            get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
            get_filename_component(dir "${path}" DIRECTORY)
            get_source_file_property(generated "${path}" TARGET_DIRECTORY "${target}" GENERATED)
            if(path MATCHES "\\.h$")
                _kelvor_skipped(skipped "${target}" "${path}" SKIP_AUTOMOC)
                if(NOT skipped)
                    list(APPEND headers "${path}")
                elseif(generated)
                    list(APPEND build_files "${path}")
                endif()
            elseif(path MATCHES "\\.(cpp|cc|cxx|c\\+\\+|C)$")
                list(APPEND cpp_dirs "${dir}")
                _kelvor_skipped(skipped "${target}" "${path}" SKIP_AUTOMOC)
                if(NOT skipped AND NOT path MATCHES "/\\.kelvor-step/")
                    list(APPEND cpps "${path}")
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
                    _kelvor_output(output "${path}" "ui_" ".h")
                    list(APPEND byproducts "${output}")
                    list(APPEND form_dirs "${dir}")
                endif()
            elseif(path MATCHES "\\.qrc$")
                _kelvor_skipped(skipped "${target}" "${path}" SKIP_AUTORCC)
                if(NOT skipped)
                    _kelvor_output(output "${path}" "qrc_" ".cpp")
                    # Named after the collection, as AUTORCC names them: rcc
                    # is run with -name resources.
                    string(MAKE_C_IDENTIFIER "${output_base}" name)
                    list(APPEND byproducts "${output}")
                    target_sources("${target}" PRIVATE "${output}")
                    set_source_files_properties("${output}" TARGET_DIRECTORY "${target}" PROPERTIES
                        GENERATED TRUE SKIP_AUTOGEN TRUE
                        COMPILE_DEFINITIONS "qInitResources_resources=qInitResources_${name};qCleanupResources_resources=qCleanupResources_${name}")
                endif()
            endif()
        endforeach()
        list(REMOVE_DUPLICATES headers)
        # The ui_ headers lie beside their forms.
        get_target_property(search "${target}" AUTOUIC_SEARCH_PATHS)
        if(search)
            foreach(dir IN LISTS search)
                get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${source_dir}")
                list(APPEND form_dirs "${dir}")
            endforeach()
        endif()
        list(REMOVE_DUPLICATES form_dirs)
        foreach(dir IN LISTS form_dirs)
            if(NOT dir IN_LIST cpp_dirs)
                target_include_directories("${target}" PRIVATE "${dir}")
            endif()
        endforeach()
        # The moc_ files of its classes, compiled apart from them, a few to a
        # source: a header touched compiles its neighbours' again, not all.
        string(APPEND manifest_text "target\n")
        foreach(cpp IN LISTS cpps)
            string(APPEND manifest_text "source ${cpp}\n")
        endforeach()
        file(MAKE_DIRECTORY "${binary_dir}/.kelvor-step")
        list(LENGTH headers count)
        set(first 0)
        set(part 0)
        while(first LESS count OR part EQUAL 0)
            set(bundle "${binary_dir}/.kelvor-step/${target}_mocs_${part}.cpp")
            target_sources("${target}" PRIVATE "${bundle}")
            set_source_files_properties("${bundle}" TARGET_DIRECTORY "${target}" PROPERTIES GENERATED TRUE SKIP_AUTOGEN TRUE)
            list(APPEND byproducts "${bundle}")
            string(APPEND manifest_text "bundle ${bundle}\n")
            math(EXPR last "${first} + ${headers_a_bundle}")
            foreach(i RANGE ${first} ${last})
                if(i LESS last AND i LESS count)
                    list(GET headers ${i} header)
                    string(APPEND manifest_text "header ${header}\n")
                endif()
            endforeach()
            set(first ${last})
            math(EXPR part "${part} + 1")
        endwhile()
        list(APPEND candidates ${headers})
    endforeach()
    _kelvor_write_if_changed("${manifest}" "${manifest_text}")

    # The moc_ files of the headers that hold Q_OBJECT now. A class that
    # gains Q_OBJECT later is named in the step's depfile, so that its moc_
    # file deleted runs the step again; one that loses it, its moc_ file
    # gone, has the step take it off this list, and CMake reads it again.
    set(mocs)
    list(REMOVE_DUPLICATES candidates)
    foreach(header IN LISTS candidates)
        if(EXISTS "${header}")
            file(STRINGS "${header}" marked REGEX "Q_OBJECT" LIMIT_COUNT 1)
            if(marked)
                _kelvor_output(output "${header}" "moc_" ".cpp")
                list(APPEND mocs "${output}")
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES mocs)
    list(SORT mocs)
    set(text "")
    foreach(moc IN LISTS mocs)
        string(APPEND text "${moc}\n")
    endforeach()
    _kelvor_write_if_changed("${moc_list}" "${text}")
    list(APPEND byproducts ${mocs})
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${moc_list}")

    set(options --build-dir "${CMAKE_BINARY_DIR}" --bundles "${manifest}")
    foreach(file IN LISTS build_files)
        list(APPEND options --build-file "${file}")
    endforeach()
    foreach(tool IN ITEMS moc uic rcc)
        get_property(location GLOBAL PROPERTY _KELVOR_TOOL_${tool})
        if(location)
            list(APPEND options --tool "${tool}.exe=${location}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES byproducts)
    _kelvor_step(kelvor_generate_sources "${step_dir}" "${CMAKE_SOURCE_DIR}"
        OPTIONS ${options}
        BYPRODUCTS ${byproducts}
        DEPENDS "${manifest}")
endfunction()
