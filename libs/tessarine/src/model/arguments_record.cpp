/*
 * JSON codecs for the argument model. SingleOrVec and VersionArgument are untagged: reading
 * accepts either a string form or a structured form, and writing uses whichever form the value
 * holds, so a read followed by a write keeps the document's shape. The conditional argument and
 * the game/jvm pair are plain record tables, and the two free functions are the entry points for a
 * whole arguments object.
 */
#include "json/values.hpp"
#include "tessarine/arguments.hpp"

namespace zolvantia::json {

tessarine::SingleOrVec Codec<tessarine::SingleOrVec>::read(Reader& reader) {
    // The name appears in the error when neither alternative fits; a bare string becomes the
    // single form and an array of strings becomes the list form.
    return read_untagged<tessarine::SingleOrVec>(
        reader, "SingleOrVec",
        [](Reader& content) { return tessarine::SingleOrVec{read_string(content)}; },
        [](Reader& content) {
            return tessarine::SingleOrVec{Codec<std::vector<std::string>>::read(content)};
        });
}

void Codec<tessarine::SingleOrVec>::write(Writer& writer, const tessarine::SingleOrVec& value) {
    // A single value is written as a bare string, while a held list is always written as an array,
    // even with one element.
    if (const auto* one = std::get_if<std::string>(&value.value)) {
        writer.string(*one);
    } else {
        Codec<std::vector<std::string>>::write(writer,
                                               std::get<std::vector<std::string>>(value.value));
    }
}

tessarine::VersionArgument Codec<tessarine::VersionArgument>::read(Reader& reader) {
    // Either a bare string, kept as it is, or an object read as a conditional argument with value
    // and rules.
    return read_untagged<tessarine::VersionArgument>(
        reader, "VersionArgument",
        [](Reader& content) { return tessarine::VersionArgument(read_string(content)); },
        [](Reader& content) {
            return tessarine::VersionArgument(
                Codec<tessarine::VersionConditionalArgument>::read(content));
        });
}

void Codec<tessarine::VersionArgument>::write(Writer& writer,
                                              const tessarine::VersionArgument& argument) {
    if (const auto* text = std::get_if<std::string>(&argument)) {
        writer.string(*text);
    } else {
        Codec<tessarine::VersionConditionalArgument>::write(
            writer, std::get<tessarine::VersionConditionalArgument>(argument));
    }
}

}  // namespace zolvantia::json

namespace tessarine {

namespace json = zolvantia::json;

const json::Record<VersionConditionalArgument>& json_record(json::tag<VersionConditionalArgument>) {
    // Built once on first use, then shared by every read and write of this type.
    static const json::Record<VersionConditionalArgument> record(
        "VersionConditionalArgument", {
                                          json::field<&VersionConditionalArgument::value>("value"),
                                          json::field<&VersionConditionalArgument::rules>("rules"),
                                      });
    return record;
}

const json::Record<VersionArguments>& json_record(json::tag<VersionArguments>) {
    // Either list may be missing on input and then comes out empty; an empty list is left out on
    // output, so a document with only game arguments writes back without a jvm key.
    static const json::Record<VersionArguments> record(
        "VersionArguments", {
                                json::field<&VersionArguments::game>(
                                    "game", json::Presence::Default, json::Omit::IfEmpty),
                                json::field<&VersionArguments::jvm>("jvm", json::Presence::Default,
                                                                    json::Omit::IfEmpty),
                            });
    return record;
}

VersionArguments read_version_arguments(json::Reader& reader) {
    return json::Codec<VersionArguments>::read(reader);
}

void write_version_arguments(json::Writer& writer, const VersionArguments& arguments) {
    json::Codec<VersionArguments>::write(writer, arguments);
}

}  // namespace tessarine
