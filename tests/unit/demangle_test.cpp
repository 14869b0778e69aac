// The trace's demangler, held to the C++ runtime's: where it answers, it
// must answer the same, over every mangled name in this test executable.
#include "abend/demangle.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

std::optional<std::string> runtime_demangle(const std::string& mangled) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !text) return std::nullopt;
  return std::string(text.get());
}

std::optional<std::string> our_demangle(const std::string& mangled) {
  abend::DemangledName out;
  if (!abend::demangle(mangled, out)) return std::nullopt;
  return std::string(out.view());
}

struct Example {
  const char* mangled;
  const char* readable;
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.mangled; }

class Demangle : public ::testing::TestWithParam<Example> {};

TEST_P(Demangle, MatchesTheRuntime) {
  const Example& e = GetParam();
  EXPECT_EQ(our_demangle(e.mangled), std::optional<std::string>(e.readable));
  EXPECT_EQ(runtime_demangle(e.mangled), std::optional<std::string>(e.readable));
}

INSTANTIATE_TEST_SUITE_P(
    Names, Demangle,
    ::testing::Values(
        Example{"_ZN5abend5panicESt17basic_string_viewIcSt11char_traitsIcEE",
                "abend::panic(std::basic_string_view<char, std::char_traits<char> >)"},
        Example{"_ZN8pipeline8Pipeline13write_to_fileEPKcNS_8OpenModeEPFliPKvmE",
                "pipeline::Pipeline::write_to_file(char const*, pipeline::OpenMode, long "
                "(*)(int, void const*, unsigned long))"},
        Example{"_ZNK8pipeline5Error4textEv", "pipeline::Error::text() const"},
        Example{"_ZN7support14FileDescriptorD2Ev", "support::FileDescriptor::~FileDescriptor()"},
        Example{"_ZN7support13BoundedStringILm128EE6appendESt17basic_string_viewIcSt11char_"
                "traitsIcEE",
                "support::BoundedString<128ul>::append(std::basic_string_view<char, "
                "std::char_traits<char> >)"},
        Example{"_ZN5abend12_GLOBAL__N_19add_frameEP15_Unwind_ContextPv.constprop.0",
                "abend::(anonymous namespace)::add_frame(_Unwind_Context*, void*) [clone "
                ".constprop.0]"},
        Example{"_Z3maxIiET_S0_S0_", "int max<int>(int, int)"},
        Example{"_ZNSt6vectorIiSaIiEE9push_backERKi",
                "std::vector<int, std::allocator<int> >::push_back(int const&)"},
        Example{"_ZN3FooC1ERKS_", "Foo::Foo(Foo const&)"},
        Example{"_ZN3FooplERKS_", "Foo::operator+(Foo const&)"},
        Example{"_Z1fPA3_i", "f(int (*) [3])"}, Example{"_Z1fPPFvvE", "f(void (**)())"},
        Example{"_ZN1A1fEv.cold", "A::f() [clone .cold]"}, Example{"_Z4calli", "call(int)"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Demangle, RefusesWhatItDoesNotCover) {
  for (const char* name : {"main", "_Z", "_ZTV3Foo", "_ZZ4mainE1x", "_Z1fM1AFivE", "_Z1fIJiEEvv",
                           "_ZN3FooEv", "_Z3fooILi1EEvv_", "_Z3fooIiEvT0_", "_Z1fS_"}) {
    SCOPED_TRACE(name);
    const std::optional<std::string> ours = our_demangle(name);
    if (ours) {
      EXPECT_EQ(ours, runtime_demangle(name));
    }
  }
  EXPECT_EQ(our_demangle("main"), std::nullopt);
  EXPECT_EQ(our_demangle("_ZTV3Foo"), std::nullopt);
}

// Cut short anywhere, or with a byte changed, a name must still be read
// safely: refused, or read as the runtime reads it.
TEST(Demangle, DamagedNamesAreRefusedOrReadRight) {
  const std::string name = "_ZN8pipeline8Pipeline13write_to_fileEPKcNS_8OpenModeEPFliPKvmE";
  for (std::size_t length = 0; length <= name.size(); ++length) {
    const std::string cut = name.substr(0, length);
    const std::optional<std::string> ours = our_demangle(cut);
    if (ours) {
      EXPECT_EQ(ours, runtime_demangle(cut)) << cut;
    }
  }
  for (std::size_t at = 2; at < name.size(); ++at) {
    for (const char replacement : {'S', '_', 'E', '9', 'T', 'I'}) {
      std::string damaged = name;
      damaged[at] = replacement;
      const std::optional<std::string> ours = our_demangle(damaged);
      if (ours) {
        EXPECT_EQ(ours, runtime_demangle(damaged)) << damaged;
      }
    }
  }
}

// Every "_Z" string in this executable's symbol tables: thousands of real
// names from the standard library, GoogleTest and this project.
std::set<std::string> mangled_names_in_this_executable() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::set<std::string> names;
  for (std::size_t at = 0; (at = bytes.find("_Z", at)) != std::string::npos;) {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;
    const std::string token = bytes.substr(at, end - at);
    at = end;
    const bool printable =
        std::all_of(token.begin(), token.end(), [](unsigned char c) { return c > ' ' && c < 127; });
    if (printable && token.size() > 3) names.insert(token);
  }
  return names;
}

TEST(Demangle, AgreesWithTheRuntimeWheneverItAnswers) {
  if (!std::ifstream("/proc/self/exe")) GTEST_SKIP() << "no /proc/self/exe to read names from";
  const std::set<std::string> names = mangled_names_in_this_executable();
  ASSERT_GT(names.size(), 1000u);
  std::size_t answered = 0;
  std::size_t functions_and_objects = 0;  // not vtables, typeinfo, guards, thunks
  std::size_t ours_unanswered = 0;
  for (const std::string& name : names) {
    const std::optional<std::string> ours = our_demangle(name);
    const std::optional<std::string> runtime = runtime_demangle(name);
    const bool special = name.starts_with("_ZT") || name.starts_with("_ZG");
    if (runtime && !special) ++functions_and_objects;
    if (ours) {
      ++answered;
      EXPECT_EQ(ours, runtime) << name;
      // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests run on one thread
    } else if (runtime && std::getenv("DEMANGLE_SHOW_REFUSED") != nullptr) {
      std::cout << "refused " << name << "\n";
    }
    // The names a trace of this project shows must all be covered.
    const bool project_name = name.starts_with("_ZN5abend") || name.starts_with("_ZN8pipeline") ||
                              name.starts_with("_ZN7support") || name.starts_with("_ZNK8pipeline");
    if (project_name && runtime && !ours) {
      ++ours_unanswered;
      ADD_FAILURE() << "not covered: " << name << " = " << *runtime;
    }
  }
  std::cout << "demangled " << answered << " of " << functions_and_objects
            << " names of functions and objects\n";
  EXPECT_EQ(ours_unanswered, 0u);
  EXPECT_GT(answered * 10, functions_and_objects * 9) << "covers too little to be useful";
}

}  // namespace
