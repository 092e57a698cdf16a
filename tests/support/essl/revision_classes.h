// The classes of hardware revision the compiler treats differently, for tests that
// compile the same shaders for each, and the seed counts such tests read from the
// environment.
#ifndef ESSL_TEST_REVISION_CLASSES_H
#define ESSL_TEST_REVISION_CLASSES_H

#include <cstdlib>
#include <vector>

namespace essl_test {

struct revision_class {
    const char *name;
    std::vector<unsigned> revisions;  // taken in turn, seed by seed
};

// Family 1 first (no workarounds: the reference); then revisions 1 and 2, 3 to 5,
// and 6 on (0x105 is family 0 as well).
inline const std::vector<revision_class> &revision_classes()
{
    static const std::vector<revision_class> classes = {
        {"family 1", {0x10000, 0x10002}},
        {"revision 1", {1}},
        {"revision 2", {2}},
        {"revisions 3-5", {3, 4, 5}},
        {"revision 6 or later", {6, 7, 0x105}},
    };
    return classes;
}

// A count from the environment variable name, or fallback when it is not set.
inline unsigned env_count(const char *name, unsigned fallback)
{
    const char *s = std::getenv(name);
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : fallback;
}

}  // namespace essl_test

#endif
