# SQLite for a target Debian has no library for (Windows with mingw-w64): compiled here from the
# amalgamation made once from Debian's own source package (cmake/sqlite-amalgamation.sh) and
# kept in the build folder. PLOVANTIS_SQLITE_AMALGAMATION_DIR may name a folder that holds
# sqlite3.c and sqlite3.h already.
set(PLOVANTIS_SQLITE_AMALGAMATION_DIR "${CMAKE_BINARY_DIR}/sqlite-amalgamation" CACHE PATH
    "Folder of sqlite3.c and sqlite3.h (made from Debian's source package when missing)")
if(NOT EXISTS "${PLOVANTIS_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
    message(STATUS "Making sqlite3.c from Debian's source package of SQLite")
    execute_process(
        COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/sqlite-amalgamation.sh"
                "${PLOVANTIS_SQLITE_AMALGAMATION_DIR}"
        RESULT_VARIABLE sqlite_result)
    if(NOT sqlite_result EQUAL 0)
        message(FATAL_ERROR "Could not make sqlite3.c from Debian's source package (see above)")
    endif()
endif()
enable_language(C)
add_library(plovantis_sqlite3 STATIC "${PLOVANTIS_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
# SQLite's own code under its own warnings: -Werror applies to ours.
set_target_properties(plovantis_sqlite3 PROPERTIES COMPILE_OPTIONS "" C_STANDARD 99)
target_include_directories(plovantis_sqlite3 SYSTEM PUBLIC "${PLOVANTIS_SQLITE_AMALGAMATION_DIR}")
target_compile_definitions(plovantis_sqlite3 PRIVATE SQLITE_THREADSAFE=1
    SQLITE_OMIT_LOAD_EXTENSION SQLITE_DEFAULT_WAL_SYNCHRONOUS=1)
add_library(SQLite::SQLite3 ALIAS plovantis_sqlite3)
