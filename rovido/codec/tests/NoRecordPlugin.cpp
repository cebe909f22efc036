// A shared object with no "GetCodec": the manager keeps an entry for it that has no record.
extern "C" __attribute__((visibility("default"))) int halvo_not_a_codec() { return 7; }
