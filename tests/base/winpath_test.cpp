/*
 * Exercises the Windows path functions on plain strings, from cleaning and joining to volume
 * names, splitting and relative paths. Each test runs a table of inputs and expected texts, and
 * the input is added to the message of a failing case. Many rows turn on where the volume ends,
 * since .. may not climb above it, and on results that must not change from a relative path into a
 * drive, share or device path. Forward slashes are accepted in the input and come out as
 * backslashes, except from toSlash.
 */
#include "internal/base/winpath.h"

#include <gtest/gtest.h>

namespace orlix::testing {
namespace {
namespace ORLIX_UNITY_ID {

namespace wp = orlix::winpath;

// An input and its expected result, shared by the tables that need nothing more.
struct PathCase {
    const char* in;
    const char* out;
};

TEST(WinPath, Clean) {
    const PathCase cases[] = {
        {"", "."},
        {"abc", "abc"},
        {"abc/def", R"(abc\def)"},
        {".", "."},
        {"..", ".."},
        {"../../abc", R"(..\..\abc)"},
        {"/abc", R"(\abc)"},
        {"/", R"(\)"},
        {"abc/", "abc"},
        {"./", "."},
        {"../../", R"(..\..)"},
        {"abc//def//ghi", R"(abc\def\ghi)"},
        {"abc/./def", R"(abc\def)"},
        {"/./abc/def", R"(\abc\def)"},
        {"abc/def/ghi/../jkl", R"(abc\def\jkl)"},
        {"abc/def/../..", "."},
        {"/abc/def/../../..", R"(\)"},
        {"abc/def/../../../ghi/jkl/../../../mno", R"(..\..\mno)"},
        {"/../abc", R"(\abc)"},
        {"a/../b:/../../c", R"(..\c)"},
        {"abc/../../././../def", R"(..\..\def)"},
        // Drives.
        {"c:", "c:."},
        {R"(c:\)", R"(c:\)"},
        {R"(C:\Windows\\System32\.\drivers\..\)", R"(C:\Windows\System32)"},
        {R"(c:abc\..\..\.\.\..\def)", R"(c:..\..\def)"},
        {R"(c:\abc\def\..\..)", R"(c:\)"},
        {R"(c:\..\abc)", R"(c:\abc)"},
        {R"(c:..\abc)", R"(c:..\abc)"},
        {R"(c:\b:\..\..\..\d)", R"(c:\d)"},
        {"C:/Users/x/../y/", R"(C:\Users\y)"},
        // Shares.
        {R"(\\i\..\c$)", R"(\c$)"},
        {R"(\\i\..\I\c$)", R"(\I\c$)"},
        {R"(\\..\..\a)", R"(\a)"},
        {"//../../a", R"(\a)"},
        {R"(\\host\share\foo\..\bar)", R"(\\host\share\bar)"},
        {"//host/share/foo/../baz", R"(\\host\share\baz)"},
        {R"(\\host\share\foo\..\..\..\..\bar)", R"(\\host\share\bar)"},
        {R"(\\a\b)", R"(\\a\b)"},
        {"//abc", R"(\\abc)"},
        {"///abc", R"(\\\abc)"},
        {"//abc//", R"(\\abc\\)"},
        // Device paths keep their first element.
        {R"(\\?\UNC\host\share\foo\..\..\..\..\bar)", R"(\\?\UNC\host\share\bar)"},
        {R"(\??\UNC\host\share\foo\..\..\..\..\bar)", R"(\??\UNC\host\share\bar)"},
        {R"(\\.\C:\a\..\..\..\..\bar)", R"(\\.\C:\bar)"},
        {R"(\\.\C:\\\\a)", R"(\\.\C:\a)"},
        {R"(\\?\C:\)", R"(\\?\C:\)"},
        {R"(\\?\C:\a)", R"(\\?\C:\a)"},
        {R"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000}\dir\..\f)",
         R"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000}\f)"},
        {R"(\\.\PhysicalDrive0)", R"(\\.\PhysicalDrive0)"},
        // A relative path never turns into a drive or device path.
        {R"(.\c:)", R"(.\c:)"},
        {R"(.\c:\foo)", R"(.\c:\foo)"},
        {"a/../c:", R"(.\c:)"},
        {R"(a\..\c:)", R"(.\c:)"},
        {"a/../c:/a", R"(.\c:\a)"},
        {"a/../../c:", R"(..\c:)"},
        {"foo:bar", "foo:bar"},
        {"/a/../?\?/a", R"(\.\??\a)"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(wp::clean(c.in), c.out) << c.in;
        // Cleaning a cleaned path must change nothing, so the expected column serves as input too.
        EXPECT_EQ(wp::clean(c.out), c.out) << "clean is idempotent for " << c.out;
    }
}

TEST(WinPath, Join) {
    // The array is initialised as an aggregate, which keeps the storage behind each element list
    // alive as long as the array. Giving this struct a constructor would leave the lists dangling.
    struct Case {
        std::initializer_list<std::string_view> elements;
        const char* out;
    };
    // Empty elements are skipped, and the result is cleaned. No separator is put after a bare
    // drive, so C: and a give C:a, which is still relative to that drive, where C:\a would be
    // another place. A lone root followed by \\a\b gives \a\b, so joining does not turn a rooted
    // path into a share. In the a:\b\c row x and y: cancel out and the last .. removes c, leaving
    // a:\b\z.
    const Case cases[] = {
        {{}, ""},
        {{""}, ""},
        {{"", ""}, ""},
        {{"a", "b"}, R"(a\b)"},
        {{"a", ""}, "a"},
        {{"", "b"}, "b"},
        {{"/", "a"}, R"(\a)"},
        {{"a", "/b"}, R"(a\b)"},
        {{"a/", "b"}, R"(a\b)"},
        {{R"(C:\Windows\)", "System32"}, R"(C:\Windows\System32)"},
        {{R"(C:\Windows\)", ""}, R"(C:\Windows)"},
        {{R"(C:\)", "Windows"}, R"(C:\Windows)"},
        {{"C:", "a"}, "C:a"},
        {{"C:", R"(a\b)"}, R"(C:a\b)"},
        {{"C:", "a", "b"}, R"(C:a\b)"},
        {{"C:", "", "b"}, "C:b"},
        {{"C:", ""}, "C:."},
        {{"C:", R"(\a)"}, R"(C:\a)"},
        {{"C:", "", R"(\a)"}, R"(C:\a)"},
        {{"C:.", "a"}, "C:a"},
        {{"C:a", "b", "d"}, R"(C:a\b\d)"},
        {{R"(\\host\share)", "foo"}, R"(\\host\share\foo)"},
        {{"//host/share", "foo/bar"}, R"(\\host\share\foo\bar)"},
        {{R"(\)", ""}, R"(\)"},
        {{R"(\\)", "a", "b"}, R"(\\a\b)"},
        {{R"(\)", R"(\\a\b)", "c"}, R"(\a\b\c)"},
        {{R"(\\a\)", "b", "c"}, R"(\\a\b\c)"},
        {{R"(a:\b\c)", R"(x\..\y:\..\..\z)"}, R"(a:\b\z)"},
        {{R"(\)", R"(??\a)"}, R"(\.\??\a)"},
        {{"D:\\Orlix", "operation_result.json"}, R"(D:\Orlix\operation_result.json)"},
        {{R"(\\?\Volume{abc}\)", "Migrated", "..", "x"}, R"(\\?\Volume{abc}\x)"},
    };
    for (const Case& c : cases) {
        std::string name;
        // The brackets make empty elements visible in a failure message.
        for (std::string_view e : c.elements) name += "[" + std::string(e) + "]";
        EXPECT_EQ(wp::join(c.elements), c.out) << name;
    }
}

TEST(WinPath, VolumeName) {
    const PathCase cases[] = {
        {"c:/foo/bar", "c:"},
        {"c:", "c:"},
        {"2:", "2:"},
        {"", ""},
        {"relative", ""},
        {R"(\rooted)", ""},
        {R"(\\\host\share)", R"(\\\host)"},
        {R"(\\host)", R"(\\host)"},
        {"//host/", R"(\\host\)"},
        {R"(\\host\share)", R"(\\host\share)"},
        {"//host/share/", R"(\\host\share)"},
        {R"(\\host\share\\foo\\\bar)", R"(\\host\share)"},
        {R"(\\..\..\a)", ""},
        {R"(\\i\..\c$)", ""},
        {"//./UNC/../share", ""},
        {"//?/../x", ""},
        {"//./../x", ""},
        {"//.../share", R"(\\...\share)"},
        {"//?/..x", R"(\\?\..x)"},
        {"//.", R"(\\.)"},
        {"//./", R"(\\.\)"},
        {"//./NUL", R"(\\.\NUL)"},
        {"/?\?/NUL", R"(\??\NUL)"},
        {"//./a/b", R"(\\.\a)"},
        {"//./C:/a/b/c", R"(\\.\C:)"},
        {R"(\\?\C:\Windows)", R"(\\?\C:)"},
        {R"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000}\)", R"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000})"},
        {R"(\\.\PhysicalDrive0)", R"(\\.\PhysicalDrive0)"},
        {"//./UNC/host/share/a/b/c", R"(\\.\UNC\host\share)"},
        {"//?/UNC/host/share/a", R"(\\?\UNC\host\share)"},
        {"/?\?/UNC/host/share/a/b/c", R"(\??\UNC\host\share)"},
        {"//./UNC/host", R"(\\.\UNC\host)"},
        {"//./UNC", R"(\\.\UNC)"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(wp::volumeName(c.in), c.out) << c.in;
        // The length is measured on the input, yet it can be compared with the expected text
        // because turning a slash into a backslash keeps the size.
        EXPECT_EQ(wp::volumeNameLength(c.in), std::string_view(c.out).size()) << c.in;
    }
}

TEST(WinPath, BaseDirExt) {
    struct Case {
        const char* in;
        const char* base;
        const char* dir;
    };
    const Case cases[] = {
        {"", ".", "."},
        {".", ".", "."},
        {"/.", ".", R"(\)"},
        {"/", R"(\)", R"(\)"},
        {"////", R"(\)", R"(\\\\)"},
        {"/foo", "foo", R"(\)"},
        {"x/", "x", "x"},
        {"abc", "abc", "."},
        {"abc/def", "def", "abc"},
        {"a/b/.x", ".x", R"(a\b)"},
        {"a/b/c.x", "c.x", R"(a\b)"},
        {"c:", R"(\)", "c:."},
        {R"(c:\)", R"(\)", R"(c:\)"},
        {"c:.", ".", "c:."},
        {R"(c:\a\b)", "b", R"(c:\a)"},
        {R"(c:\a)", "a", R"(c:\)"},
        {R"(c:a\b)", "b", "c:a"},
        {R"(c:a\b\c)", "c", R"(c:a\b)"},
        {R"(\\host\share)", R"(\)", R"(\\host\share)"},
        {R"(\\host\share\)", R"(\)", R"(\\host\share\)"},
        {R"(\\host\share\a)", "a", R"(\\host\share\)"},
        {R"(\\host\share\a\b)", "b", R"(\\host\share\a)"},
        {R"(\\?\C:\Orlix\task.json)", "task.json", R"(\\?\C:\Orlix)"},
        {R"(\\?\C:\)", R"(\)", R"(\\?\C:\)"},
        {R"(\\.\PhysicalDrive0)", R"(\)", R"(\\.\PhysicalDrive0)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wp::base(c.in), c.base) << "base of " << c.in;
        EXPECT_EQ(wp::dir(c.in), c.dir) << "dir of " << c.in;
    }
    // The extension starts at the last dot of the last element. A dot in a directory name does not
    // count, with either kind of separator.
    EXPECT_EQ(wp::ext("path.pb.go"), ".go");
    EXPECT_EQ(wp::ext(R"(a.dir\b)"), "");
    EXPECT_EQ(wp::ext("a.dir/b.json"), ".json");
    EXPECT_EQ(wp::ext("a.dir/"), "");
}

TEST(WinPath, IsAbs) {
    struct Case {
        const char* in;
        bool abs;
    };
    // Absolute takes both a volume and a root. \Windows lacks the drive and c:a\b lacks the root,
    // so neither qualifies. A share or device volume is absolute by itself, even with nothing
    // after it, but \\..\..\a has no volume and is merely rooted.
    const Case cases[] = {
        {"", false},
        {"/", false},
        {R"(\)", false},
        {R"(\Windows)", false},
        {"..", false},
        {"lala", false},
        {R"(C:\)", true},
        {R"(c\)", false},
        {"c::", false},
        {"c:", false},
        {R"(c:a\b)", false},
        {R"(c:\a\b)", true},
        {"c:/a/b", true},
        {"c:/a/../bb", true},
        {"c:.", false},
        {R"(\\host\share)", true},
        {R"(\\host\share\)", true},
        {"//host/share/foo/bar", true},
        {R"(\\..\..\a)", false},
        {"//../../a", false},
        {R"(\\i\..\c$)", false},
        {"//?/../x", false},
        {"//./../x", false},
        {R"(\\?\a\b\c)", true},
        {R"(\??\a\b\c)", true},
        {R"(\\.\PhysicalDrive0)", true},
    };
    for (const Case& c : cases) EXPECT_EQ(wp::isAbs(c.in), c.abs) << c.in;
}

TEST(WinPath, Rel) {
    struct Case {
        const char* base;
        const char* target;
        const char* want;  // nullptr: no relative path exists
    };
    // Paths are cleaned first and then compared by whole elements without regard to case: ab/cd
    // and ab/cde share only ab, which gives ..\cde. No result exists when the volumes differ, when
    // just one side is rooted, or when the base climbs higher than the target, since the way back
    // down from .. would need a directory name that the text does not hold. The last two rows show
    // that a trailing separator after a share matters on the base side but not on the target side.
    const Case cases[] = {
        {"a/b", "a/b", "."},
        {"a/b/.", "a/b", "."},
        {"./a/b", "a/b", "."},
        {"ab/cd", "ab/cde", R"(..\cde)"},
        {"ab/cd", "ab/c", R"(..\c)"},
        {"a/b", "a/b/c/d", R"(c\d)"},
        {"a/b", "a/b/../c", R"(..\c)"},
        {"a/b/../c", "a/b", R"(..\b)"},
        {"a/b/c", "a/c/d", R"(..\..\c\d)"},
        {"a/b/c/d/", "a/b", R"(..\..)"},
        {"../../a/b", "../../a/b/c/d", R"(c\d)"},
        {"/a/b", "/c/d", R"(..\..\c\d)"},
        {".", "a/b", R"(a\b)"},
        {".", "..", ".."},
        {"", "../../.", R"(..\..)"},
        {"..", ".", nullptr},
        {"..", "a", nullptr},
        {"../..", "..", nullptr},
        {"a", "/a", nullptr},
        {"/a", "a", nullptr},
        {R"(C:a\b\c)", "C:a/b/d", R"(..\d)"},
        {R"(C:\)", R"(D:\)", nullptr},
        {"C:", "D:", nullptr},
        {R"(C:\Projects)", R"(c:\projects\src)", "src"},
        {R"(C:\Projects)", R"(c:\projects)", "."},
        {R"(C:\Projects\a\..)", R"(c:\projects)", "."},
        {R"(\\host\share)", R"(\\host\share\file.txt)", "file.txt"},
        {R"(E:\)", R"(E:\Data\$Recycle.Bin)", R"(Data\$Recycle.Bin)"},
        {R"(\\host\share)", R"(\\HOST\share\)", "."},  // endless loop before
        {R"(\\host\share\)", R"(\\host\share)", nullptr},
    };
    for (const Case& c : cases) {
        const auto r = wp::rel(c.base, c.target);
        if (c.want == nullptr) {
            // The streamed text is evaluated only when the assertion fails, so *r is read only if
            // there is a value. The success branch relies on the same for error().
            ASSERT_FALSE(r.has_value()) << c.base << " -> " << c.target << " gave " << *r;
            // The message carries both paths as they were passed in, not in cleaned form.
            EXPECT_EQ(r.error().text(), std::string("Rel: can't make ") + c.target + " relative to " + c.base);
        } else {
            ASSERT_TRUE(r.has_value()) << c.base << " -> " << c.target << ": " << r.error().text();
            EXPECT_EQ(*r, c.want) << c.base << " -> " << c.target;
        }
    }
}

TEST(WinPath, Slashes) {
    // Only the separators are exchanged: the doubled and the trailing one stay, where clean would
    // remove them.
    EXPECT_EQ(wp::fromSlash("a//b/"), R"(a\\b\)");
    EXPECT_EQ(wp::toSlash(R"(C:\a\b)"), "C:/a/b");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::testing
