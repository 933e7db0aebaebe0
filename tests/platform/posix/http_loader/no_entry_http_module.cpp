// A shared object that is no HTTP module, for the loader's tests.
extern "C" __attribute__((visibility("default"))) int quorvel_something_else() { return 0; }
