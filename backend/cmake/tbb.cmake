# oneTBB: the data-parallel worker pool (the process-wide one, and private arenas sized per job).
if(NOT TARGET TBB::tbb)
  find_package(TBB REQUIRED)
endif()
list(APPEND ZEMBROL_EXTRA_LIBS TBB::tbb)
