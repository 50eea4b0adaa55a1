#pragma once

// The strict JSON layer shared by every record of the launcher and the
// install library: a pull reader over files, streams and memory, held values
// (Content), record tables, value readers with the documents' exact error
// texts, DocumentError with its element path, and a compact writer.
//
// A record reader is a table of fields:
//
//   struct Download {
//       std::string url;
//       std::optional<std::uint32_t> size;
//       std::optional<json::Sha1> sha1;
//   };
//   // Found by argument-dependent lookup, next to the type.
//   inline const json::Record<Download>& json_record(json::tag<Download>) {
//       static const json::Record<Download> record{"Download", {
//           json::field<&Download::url>("url"),     // required
//           json::field<&Download::size>("size"),   // optional: absent or null
//           json::field<&Download::sha1>("sha1"),
//       }};
//       return record;
//   }
//
//   struct AssetIndexRef {
//       std::string id;
//       std::uint32_t total_size = 0;
//       Download download;
//   };
//   inline const json::Record<AssetIndexRef>& json_record(json::tag<AssetIndexRef>) {
//       static const json::Record<AssetIndexRef> record{"VersionAssetIndex", {
//           json::field<&AssetIndexRef::id>("id"),
//           json::field<&AssetIndexRef::total_size>("totalSize"),
//           json::flattened<&AssetIndexRef::download>(),  // url, size, sha1 beside id
//       }};
//       return record;
//   }
//
//   std::expected<Download, json::DocumentError> d =
//       json::read_document<Download>(R"({"url":"https://x","size":5,"sha1":null})");
//   if (!d) std::puts(d.error().text().c_str());   // "size: invalid type: ..."
//   std::string bytes = json::write_document(*d);  // {"url":"https://x","size":5,"sha1":null}
//
// Launcher records are strict: every key required, unknown keys refused:
//   json::Record<Receipt> record{"Receipt", {...},
//                                {.unknown_keys = json::UnknownKeys::Refuse}};
//
// Inside the library errors are thrown as DocumentError; the entry points of
// document.hpp (read_document, read_document_file, capture) return them as
// values.

#include "json/base64.hpp"
#include "json/content.hpp"
#include "json/date_time.hpp"
#include "json/document.hpp"
#include "json/document_error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/sha1.hpp"
#include "json/values.hpp"
#include "json/writer.hpp"
