# Fails when one of the given binaries holds Asio's POSIX thread and its
# Windows thread both: files that chose differently share one io_context, and
# a thread started as one kind is then joined as the other (a hang).
#   cmake -DNM=<nm> -DBINARIES="a;b" -P one_asio_thread_kind.cmake
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND ${NM} -C ${binary} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${binary}")
  endif()
  string(FIND "${symbols}" "asio::detail::posix_thread" posix_at)
  string(FIND "${symbols}" "asio::detail::win_thread" windows_at)
  if(posix_at GREATER -1 AND windows_at GREATER -1)
    message(FATAL_ERROR "${binary} holds both of Asio's thread kinds")
  endif()
  message(STATUS "${binary}: one thread kind")
endforeach()
