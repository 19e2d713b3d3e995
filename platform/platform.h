// Compiler and operating-system facts that the rest of the tree needs without
// knowing which system it is built for: how a shared library marks what it
// exports and imports.
#pragma once

#if defined(_WIN32)
#define KORVA_PLATFORM_WINDOWS 1
#define KORVA_DLL_EXPORT __declspec(dllexport)
#define KORVA_DLL_IMPORT __declspec(dllimport)
// The library's six exports are named by a .def file on Windows.
#define KORVA_LIBRARY_EXPORT
#else
#define KORVA_PLATFORM_WINDOWS 0
#define KORVA_DLL_EXPORT __attribute__((visibility("default")))
#define KORVA_DLL_IMPORT __attribute__((visibility("default")))
#define KORVA_LIBRARY_EXPORT __attribute__((visibility("default")))
#endif

// brendo_s: diagnostics, memory, processor and Windows facts, the fast mutex.
#if defined(BRENDO_BUILDING)
#define BRENDO_API KORVA_DLL_EXPORT
#else
#define BRENDO_API KORVA_DLL_IMPORT
#endif

// mortaz_s: string and path helpers, operating-system type, key-name system.
#if defined(MORTAZ_BUILDING)
#define MORTAZ_API KORVA_DLL_EXPORT
#else
#define MORTAZ_API KORVA_DLL_IMPORT
#endif
