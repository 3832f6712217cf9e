// A library that lacks the application's entry point.
extern "C" int vantrel_not_the_entry() { return 0; }
