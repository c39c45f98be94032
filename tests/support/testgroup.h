#pragma once

// Several test classes compiled into one program (one translation unit, so the Qt headers are read
// once). Each test's QTEST_*MAIN registers its main under its file's name; the program runs the one
// named by its first argument, as if that test were a program of its own.

#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace KorvuTestGroup {

using TestMain = int (*)(int, char **);

inline std::map<std::string, TestMain> &tests()
{
    static std::map<std::string, TestMain> all;
    return all;
}

inline bool add(const char *name, TestMain main)
{
    tests()[name] = main;
    return true;
}

// The variable passes the test's name on to copies of the program a test starts itself.
inline constexpr const char *kEnvironmentName = "KORVU_TEST_PROGRAM";

inline int run(int argc, char **argv)
{
    std::string name;
    int first = 1;
    if (argc > 1 && tests().count(argv[1])) {
        name = argv[1];
        first = 2;
        setenv(kEnvironmentName, name.c_str(), 1);
    } else if (const char *inherited = getenv(kEnvironmentName); inherited && tests().count(inherited)) {
        name = inherited;
    }
    if (name.empty()) {
        std::fprintf(stderr, "usage: %s <test> [Qt Test options]\ntests:\n", argc > 0 ? argv[0] : "tests");
        for (const auto &entry : tests())
            std::fprintf(stderr, "  %s\n", entry.first.c_str());
        return 2;
    }
    // Qt takes the application name from argv[0]: give the test its own, as its own program would.
    std::string program = argc > 0 ? argv[0] : "";
    const auto slash = program.rfind('/');
    program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + name;
    std::vector<char *> args{program.data()};
    for (int i = first; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return tests()[name](int(args.size()) - 1, args.data());
}

} // namespace KorvuTestGroup

#define KORVU_TEST_GROUP_MAIN                                                                                 \
    int main(int argc, char *argv[])                                                                          \
    {                                                                                                         \
        return KorvuTestGroup::run(argc, argv);                                                               \
    }

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                   \
    static int korvuTestMain_##TestObject(int argc, char *argv[])                                             \
    {                                                                                                         \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                    \
        __VA_ARGS__                                                                                           \
        TestObject tc;                                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                            \
        return QTest::qExec(&tc, argc, argv);                                                                 \
    }                                                                                                         \
    [[maybe_unused]] static const bool korvuTestAdded_##TestObject =                                         \
        KorvuTestGroup::add(KORVU_TEST_NAME, korvuTestMain_##TestObject);
