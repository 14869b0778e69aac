//===- support/attributes.h - Compiler attributes, where they exist -------===//
#pragma once

// On a parameter a function's result keeps referring to (a view made from
// it): Clang then warns when that result outlives a temporary passed there,
// as in `View v = std::string("x");`. Other compilers ignore it.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::lifetimebound)
#define SUPPORT_LIFETIMEBOUND [[clang::lifetimebound]]
#endif
#endif
#ifndef SUPPORT_LIFETIMEBOUND
#define SUPPORT_LIFETIMEBOUND
#endif
