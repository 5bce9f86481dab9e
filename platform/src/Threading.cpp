// Worker threads and the re-entrant lock on POSIX threads.
