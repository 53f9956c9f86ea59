# Every file of ours includes JUCE's module headers, which take nearly all of
# its compile time (the plugin, the tests and the sanitized builds compile them
# again and again): they are parsed once per target instead.

# JUCE's own module sources set their modules up before including them, so
# they are compiled as JUCE ships them.
get_target_property(qtp_juce_core_sources juce::juce_core INTERFACE_SOURCES)
list(GET qtp_juce_core_sources 0 qtp_juce_core_source)
get_filename_component(qtp_juce_modules_dir "${qtp_juce_core_source}" DIRECTORY)
get_filename_component(qtp_juce_modules_dir "${qtp_juce_modules_dir}" DIRECTORY)
file(GLOB qtp_juce_module_sources "${qtp_juce_modules_dir}/*/*.cpp" "${qtp_juce_modules_dir}/*/*.c")
set_source_files_properties(${qtp_juce_module_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

# Precompiles JUCE's headers (and any extra ones named) for the C++ sources of a target.
function(qtp_precompile_juce_headers target)
    set(headers juce_audio_utils/juce_audio_utils.h juce_gui_extra/juce_gui_extra.h
        juce_cryptography/juce_cryptography.h ${ARGN})
    foreach(header IN LISTS headers)
        target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
    endforeach()
endfunction()
