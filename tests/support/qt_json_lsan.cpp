// Linked into the programs that feed outside replies to Qt's JSON reader.
// Qt 5.15's QJsonDocument::fromJson loses the earlier value of a key that an object
// gives twice when that value is itself an object or an array: a program that only
// calls fromJson on {"ext":{"a":"x"},"ext":{"a":"y"}} and drops the result leaks
// 144 bytes. The leak is inside Qt, not in our readers, and bounded by the reply size,
// so it is suppressed here, for that one function only. Qt is built without frame
// pointers, so the fast unwinder stops inside Qt and never reaches fromJson: these
// programs use the slow one.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:QJsonDocument::fromJson\n"; }
