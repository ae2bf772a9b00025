# vintrel_version_resource(TARGET DESCRIPTION FILE_NAME FILE_TYPE): gives a Windows target the
# version resource of cmake/vintrel.rc.in, with the project's version.
function(vintrel_version_resource target description name type)
    set(vintrel_rc_description "${description}")
    set(vintrel_rc_name "${name}")
    set(vintrel_rc_type "${type}")
    set(rc ${PROJECT_BINARY_DIR}/version-resources/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/vintrel.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
