# cmake -DFOLDER=<path> -P EmptyFolder.cmake: leaves <path> as a new, empty folder.
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
