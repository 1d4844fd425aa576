// The unit that compiles the precompiled headers of cmake/modpact.cmake;
// it holds no code of its own.
