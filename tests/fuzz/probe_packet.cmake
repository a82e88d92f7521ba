# GDB remote protocol replies from outside (GDB servers on the network): framing, hex, target descriptions,
# stop replies, memory and register answers.
tavrin_add_fuzzer(fuzz_probe_packet SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_probe_packet.cpp LIBS vantle_core)
