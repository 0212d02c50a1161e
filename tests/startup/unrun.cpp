// A unit with something for start-up to run, which the programmer's start-up never does: the
// memory map must refuse to link it. Built one way per table (-D): a global whose value needs
// code (.init_array), a destructor function (.fini_array), an old-style constructor (.ctors);
// with none of them it links.
extern "C" [[noreturn]] void __vector()
{
    for (;;) {
    }
}

#if defined(WITH_INIT_ARRAY)
__attribute__((noinline)) int Compute() { return 42; }
int g_Value = Compute();
#elif defined(WITH_FINI_ARRAY)
__attribute__((destructor)) static void Goodbye() {}
#elif defined(WITH_CTORS)
static void Legacy() {}
__attribute__((section(".ctors"), used)) static void (*const kLegacy)() = Legacy;
#endif
