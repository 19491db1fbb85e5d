# Copies SRC to DST unless DST exists: a settings file that was changed (rekey) is kept. The copy
# holds the database password, so only its owner may read it.
if(NOT EXISTS "${DST}")
    configure_file("${SRC}" "${DST}" COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
