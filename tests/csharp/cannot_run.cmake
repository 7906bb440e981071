# A test that fails, saying why the C# tests could not run: cmake -DWHAT=... -P cannot_run.cmake
message(FATAL_ERROR "${WHAT}")
