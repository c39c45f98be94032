// A shared library that only says which copy it is.
extern "C" __attribute__((visibility("default"))) const char *korvuStubMarker()
{
    return STUB_MARKER;
}
