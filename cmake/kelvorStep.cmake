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

function(kelvor_add_step name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE_DIR" "BYPRODUCTS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kelvor_add_step(): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_SOURCE_DIR)
        set(arg_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    # Hidden: the walk never lists it, so the stamp and the depfile, written
    # on every run, change nothing kelvor watches, even where the build
    # directory is the source tree.
    set(step_dir "${CMAKE_CURRENT_BINARY_DIR}/.kelvor-step")
    file(MAKE_DIRECTORY "${step_dir}")
    set(stamp "${step_dir}/${name}.stamp")
    set(depfile "${step_dir}/${name}.d")
    # The depfile names absolute paths. Under policy CMP0116's old
    # behaviour, which a project whose cmake_minimum_required names a
    # version before 3.20 gets, Ninja would be handed it as it stands and
    # find the stamp named otherwise than it knows it: the step would run on
    # every build. The new behaviour holds here, whatever the project's.
    cmake_policy(PUSH)
    cmake_policy(SET CMP0116 NEW)
    add_custom_command(
        OUTPUT "${stamp}"
        BYPRODUCTS ${arg_BYPRODUCTS}
        COMMAND kelvor::depfile "${stamp}" "${depfile}" "${CMAKE_BINARY_DIR}"
        WORKING_DIRECTORY "${arg_SOURCE_DIR}"
        DEPFILE "${depfile}"
        COMMENT "Bringing moc, uic and rcc outputs up to date"
        VERBATIM)
    cmake_policy(POP)
    add_custom_target(${name} DEPENDS "${stamp}")
endfunction()
