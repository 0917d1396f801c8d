// Content-IDs (RFC 2392) of the images a message carries: the message's
// own Message-ID with the image's number in front ("image1.<id>"), so an
// image's ID is unique within the message by its number and across
// messages by the Message-ID's random part, with no second random source.
//
//   ContentIdOf("<AbCd...@mail.example.com>", 1) -> "image1.AbCd...@mail.example.com"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva::smtp {

// The ID without angle brackets; `message_id` as MakeMessageId makes it,
// with or without its brackets. `number` counts from 1.
std::string ContentIdOf(std::string_view message_id, std::size_t number);

// The Content-ID field's value: the ID in angle brackets.
std::string ContentIdFieldValue(std::string_view content_id);

// The URL the HTML refers to the part by: "cid:" and the ID, the bytes a
// URL cannot hold as they are percent-encoded (RFC 2392 2). It is plain
// ASCII without quotes, blanks, "<", ">" or "&", so that it can stand in
// an attribute however that is quoted.
std::string ContentIdUrl(std::string_view content_id);

}  // namespace tessiva::smtp
