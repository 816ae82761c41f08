// A library that loads but exports no adapter factory.
extern "C" __attribute__((visibility("default"))) int NotAnAdapterFactory() { return 1; }
