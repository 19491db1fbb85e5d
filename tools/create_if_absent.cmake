# Makes the installation's data file unless one exists: contest data is never replaced by a build.
if(NOT EXISTS "${DATA}")
    execute_process(COMMAND "${TOOL}" --dir "${DIR}" create RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "chouhao-db create failed")
    endif()
endif()
