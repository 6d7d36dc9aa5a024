// A library of a stand-in main client's own, shipped beside it in a package: the
// client names it as needed (linked without --as-needed) and finds it through its
// RUNPATH $ORIGIN, as a client built for a program folder finds what it carries.
extern "C" __attribute__((visibility("default"))) int nimbo_client_extra() { return 1; }
