// Texts built into the executable. A package lists a file in the top-level
// CMakeLists.txt with
//   modpact_embed(<target> <name> <file>)
// and reads it where it is needed through a declaration of its own:
//   namespace modpact::embedded { extern const std::string_view <name>; }
// The view holds the file's bytes exactly as they are on disk (no final line
// feed added, none removed), and it is valid for the whole run of the program,
// also during static initialisation.
#pragma once
