// The library of the small product that the modes tests install: found through its versioned name.
extern "C" const char* tzmodes_greeting() { return "product runs: library 1"; }
