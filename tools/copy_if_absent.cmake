# Copies SRC to DST unless DST exists: a settings file that was changed (rekey) is kept.
if(NOT EXISTS "${DST}")
    configure_file("${SRC}" "${DST}" COPYONLY)
endif()
