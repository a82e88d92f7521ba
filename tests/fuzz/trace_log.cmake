# QEMU's execution log (instruction trace of simulated devices) and the monitor's answers of the sampler:
# text from another process, read while the target runs.
tavrin_add_fuzzer(fuzz_trace_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_trace_log.cpp LIBS vantle_core)
