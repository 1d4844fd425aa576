// The records of the module manifest ("pactmodule.yml") and of the lock
// ("pactmodule.lock"), the text patterns their checks share, the error for a
// file of a newer schema, their JSON forms and their decoding from a YAML
// node tree.
//
// Every record is a plain value owned by whoever read it. Each ends with
// `Extensions`: every key of its object that is not a declared key, with its
// value decoded as a generic value (null, boolean, number, text, list, map)
// and held as a new node tree, so a record never points into the document it
// was read from (styles, tags, anchors and comments are not kept).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/error.h"
#include "internal/support/json/value.h"
#include "internal/support/yaml/node.h"

namespace modpact::manifest {

// Undeclared keys of one object and their values.
using ExtensionMap = std::map<std::string, support::yaml::NodePtr>;

// The highest schema of both files that this tool reads.
inline constexpr int64_t SupportedSchema = 1;

struct MovedTo {
  std::string Git;    // "git": the new canonical Git URL
  std::string Path;   // "path": module folder at the new place
  std::string Notes;  // "notes"
  ExtensionMap Extensions;
};

struct Release {
  std::string Channel;  // "channel": the ref a consumer follows by default
  bool Tags = false;    // "tags": whether version tags are published
  std::string Notes;    // "notes"
  ExtensionMap Extensions;
};

struct Export {
  std::string Ecosystem;  // "ecosystem": an ecosystem key such as "npm"
  std::string Name;       // "name": the name the package manager imports
  std::string Path;       // "path": subfolder with the ecosystem's package file
  std::string Notes;      // "notes"
  ExtensionMap Extensions;  // "x-zig-hash" carries the Zig package hash
};

struct Module {
  std::string ID;           // "id"
  std::string Name;         // "name"
  std::string Description;  // "description"
  std::vector<std::string> Languages;  // "languages"
  std::string Surface;      // "surface": folder published to consumers
  std::string Repository;   // "repository"
  std::optional<manifest::MovedTo> MovedTo;  // "moved-to"
  std::string Docs;         // "docs"
  std::optional<manifest::Release> Release;  // "release"
  std::vector<Export> Exports;  // "exports"
  ExtensionMap Extensions;
};

// One route to an agent. For a kind the system does not know, every key it
// carries beyond the declared ones stays in Extensions.
struct Contact {
  std::vector<std::string> Intents;  // "intents"; "*" is the fallback
  std::string Kind;           // "kind"
  std::string Note;           // "note"
  std::string URL;            // "url"
  std::string Skill;          // "skill"
  std::string Address;        // "address"
  std::string SubjectPrefix;  // "subject-prefix"
  std::string Repo;           // "repo"
  std::vector<std::string> Labels;  // "labels"
  std::string Template;       // "template"
  std::string Project;        // "project"
  std::string Organization;   // "organization"
  std::string IssueType;      // "issue-type"
  std::string Channel;        // "channel"
  std::string Handle;         // "handle"
  std::string Server;         // "server"
  std::string Method;         // "method"
  std::map<std::string, std::string> Headers;  // "headers"
  std::string ContentType;    // "content-type"
  std::string Body;           // "body"
  std::vector<std::string> Command;  // "command"
  std::vector<std::string> Args;     // "args"
  std::string Stdin;          // "stdin"
  ExtensionMap Extensions;
};

struct Trust {
  bool Signatures = false;              // "signatures"
  std::optional<bool> AcceptsExternal;  // "accepts-external": absent, true or false
  std::vector<std::string> JWKS;        // "jwks": https URLs
  std::vector<std::string> Keys;        // "keys": key thumbprints
  std::vector<std::string> Origins;     // "origins": scheme://host[:port]
  std::string JWKSMaxAge;               // "jwks-max-age": a duration text
  ExtensionMap Extensions;
};

struct Agent {
  std::string Name;                    // "name"
  std::string Role;                    // "role"
  std::vector<std::string> Scope;      // "scope": path globs; none means all
  std::string Card;                    // "card"
  std::string Description;             // "description"
  std::vector<Contact> Contacts;       // "contacts", in order of preference
  std::optional<manifest::Trust> Trust;  // "trust"
  ExtensionMap Extensions;
};

struct Consumers {
  std::vector<std::string> May;     // "may"
  std::vector<std::string> MayNot;  // "may-not"
  // Whether the file gave the list (a sequence, possibly empty) rather than
  // leaving the key out or null: an empty list given means "nothing", an
  // absent one means the defaults.
  bool MayGiven = false;
  bool MayNotGiven = false;
  ExtensionMap Extensions;
};

struct Policy {
  std::map<std::string, std::string> Intents;        // "intents": intent to role
  std::optional<manifest::Consumers> Consumers;      // "consumers"
  std::map<std::string, std::string> ContactBudget;  // "contact-budget"
  std::string Notes;                                 // "notes"
  ExtensionMap Extensions;
};

struct ContactSettings {
  std::vector<std::string> AllowHTTP;  // "allow-http": https origins
  std::vector<std::string> AllowExec;  // "allow-exec": bare program names
  ExtensionMap Extensions;
};

struct Settings {
  std::string VendorDir;                    // "vendor-dir"; "deps" when empty
  std::vector<std::string> SyncTargets;     // "sync-targets"
  std::vector<std::string> Organisation;    // "organisation"
  std::optional<ContactSettings> Contact;   // "contact"
  ExtensionMap Extensions;
};

struct Vendor {
  std::string Mode;        // "mode": "submodule" (also when empty) or "copy"
  std::string Path;        // "path"
  bool Recursive = false;  // "recursive"
  ExtensionMap Extensions;
};

struct Require {
  std::string Commits;      // "commits": "any" (also when empty) or "signed"
  std::string Signers;      // "signers": allowed-signers file
  std::string Cards;        // "cards": "any" or "signed"
  bool CardOrigin = false;  // "card-origin"
  ExtensionMap Extensions;
};

struct Dependency {
  std::string ID;     // "id"
  std::string Git;    // "git", exactly as the user wrote it
  std::string Ref;    // "ref"
  std::string Path;   // "path"; "." when empty
  std::string Track;  // "track": "locked" (also when empty) or "floating"
  // "wire": absent means every matching adapter, an empty list none.
  std::optional<std::vector<std::string>> Wire;
  std::optional<manifest::Vendor> Vendor;    // "vendor"
  std::optional<manifest::Require> Require;  // "require"
  ExtensionMap Extensions;
};

struct Manifest {
  int64_t Schema = 0;                         // "schema"
  manifest::Module Module;                    // "module"
  std::vector<Agent> Agents;                  // "agents"
  std::optional<manifest::Policy> Policy;     // "policy"
  std::optional<manifest::Settings> Settings; // "settings"
  std::vector<Dependency> Dependencies;       // "dependencies"
  ExtensionMap Extensions;
};

struct LockedVendor {
  std::string Mode;  // "mode"
  std::string Path;  // "path"
  std::string Tree;  // "tree": Git tree identifier of a copy
  ExtensionMap Extensions;
};

struct LockedCardKey {
  std::string KeyID;       // "kid"
  std::string Thumbprint;  // "thumbprint"
  std::string JWKS;        // "jwks"
  std::string FirstSeen;   // "first-seen": commit at which it was first locked
  ExtensionMap Extensions;
};

struct LockedDependency {
  std::string Git;       // "git"
  std::string Ref;       // "ref"
  std::string Path;      // "path"
  std::string Commit;    // "commit"
  std::string Manifest;  // "manifest": digest of the fetched manifest bytes
  std::map<std::string, std::string> Cards;        // "cards": agent to digest
  std::map<std::string, LockedCardKey> CardsKeys;  // "cards-keys"
  std::string Verified;  // "verified": "signed" or "skipped"
  std::string Surface;   // "surface": tree id of the published surface
  std::optional<LockedVendor> Vendor;  // "vendor"
  ExtensionMap Extensions;
};

struct Lock {
  int64_t Schema = 0;                                    // "schema"
  std::map<std::string, LockedDependency> Dependencies;  // "dependencies"
  ExtensionMap Extensions;
  // False only when a decoded file had no "dependencies" key or a null one,
  // which the checks report as missing; a lock built in code has the map.
  bool HasDependencies = true;
};

// The patterns of ids, commits, digests and tree ids (each matches a whole
// text), compiled once and shared by the checks.
inline constexpr std::string_view IDPattern = "^[a-z0-9][a-z0-9._-]{0,63}$";
inline constexpr std::string_view CommitPattern = "^[0-9a-f]{40}$";
inline constexpr std::string_view DigestPattern = "^sha256:[0-9a-f]{64}$";
inline constexpr std::string_view TreeIDPattern = "^tree:[0-9a-f]{40}$";
bool MatchID(std::string_view text);
bool MatchCommit(std::string_view text);
bool MatchDigest(std::string_view text);
bool MatchTreeID(std::string_view text);

// The payload of the error for a file whose schema is above SupportedSchema;
// callers find it in a joined error with Error::As<UnsupportedSchemaError>().
struct UnsupportedSchemaError : support::ErrorPayload {
  int64_t Schema = 0;  // the number found
  explicit UnsupportedSchemaError(int64_t schema) : Schema(schema) {}
  // "schema %d is newer than this tool supports (%d); upgrade modpact"
  std::string Error() const;
};
support::Error NewUnsupportedSchemaError(int64_t schema);

// JSON forms: file keys as JSON keys, members in declared order, fields left
// out when empty as each record says; Extensions are never written, except
// by a contact. Records that hold contacts return a Result, since turning a
// contact's extension values into JSON can fail.
support::json::Value ToJSON(const MovedTo& v);
support::json::Value ToJSON(const Release& v);
support::json::Value ToJSON(const Export& v);
support::json::Value ToJSON(const Module& v);
support::json::Value ToJSON(const Trust& v);
support::json::Value ToJSON(const Consumers& v);
support::json::Value ToJSON(const Policy& v);
support::json::Value ToJSON(const ContactSettings& v);
support::json::Value ToJSON(const Settings& v);
support::json::Value ToJSON(const Vendor& v);
support::json::Value ToJSON(const Require& v);
support::json::Value ToJSON(const Dependency& v);
support::json::Value ToJSON(const LockedVendor& v);
support::json::Value ToJSON(const LockedCardKey& v);
support::json::Value ToJSON(const LockedDependency& v);
support::json::Value ToJSON(const Lock& v);
support::Result<support::json::Value> ToJSON(const Contact& v);  // = MarshalJSON
support::Result<support::json::Value> ToJSON(const Agent& v);
support::Result<support::json::Value> ToJSON(const Manifest& v);

// The JSON form of a contact: the declared members ("intents", null when
// empty, and "kind" always; the others when not empty), plus every extension
// entry whose key is not a declared member, with all keys sorted.
support::Result<support::json::Value> MarshalJSON(const Contact& c);

// Decoding from a parsed YAML document (or its root node) into a new record,
// without strict key checks: undeclared keys land in Extensions. Wrong types
// and duplicate keys of the whole document come back as one joined error,
// one problem per line with its line and key path ("yaml: line 2:
// module: a mapping is required, found a sequence"), and out is then left as it was. An empty document (a Document node without a
// child) or a null root decodes as the empty record; call Decode for it too,
// since an empty lock must come out with HasDependencies false.
support::Status Decode(const support::yaml::Node& doc, Manifest& out);
support::Status Decode(const support::yaml::Node& doc, Lock& out);

// Decoding straight from a text's YAML events, without a tree, for a reader
// that needs the record alone: true with the record that Parse and Decode
// give for the text, or false, out untouched, where the text holds
// anything that this reader does not take (anchors, aliases, explicit tags,
// merge keys, odd keys, a fault or a problem): decode the tree then, which
// gives the record or words the problem.
bool DecodeEvents(std::string_view text, Manifest& out);
bool DecodeEvents(std::string_view text, Lock& out);

}  // namespace modpact::manifest
