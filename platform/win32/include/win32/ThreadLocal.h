// Per-thread variables of the platform layer.
#pragma once

// Every filter and server library carries its own copy of this layer and is
// loaded with dlopen, so its thread-local variables would live in dynamic TLS
// reached through __tls_get_addr. The race detector's runtime (GCC 12 on
// glibc 2.36) misreads the size of such blocks and aborts with a huge failed
// allocation. The initial-exec model places the few small variables in the
// static TLS surplus that glibc keeps for loaded libraries, with no lookup.
#define BP_THREAD_LOCAL [[gnu::tls_model("initial-exec")]] thread_local
