#include "smtp/header_field.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/ascii.h"
#include "smtp/encoded_word.h"
#include "smtp/header_folder.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

namespace {

constexpr bool IsWsp(char c) { return c == ' ' || c == '\t'; }

// A word of header text with the blanks before it.
struct Word {
  std::string_view blank;
  std::string_view text;
};

// The words of `text`; the blanks after the last one go to `trailing`.
std::vector<Word> SplitWords(std::string_view text, std::string_view& trailing) {
  std::vector<Word> words;
  std::size_t at = 0;
  while (true) {
    const std::size_t word_at = std::find_if_not(text.begin() + at, text.end(), IsWsp) - text.begin();
    if (word_at == text.size()) {
      trailing = text.substr(at);
      return words;
    }
    const std::size_t end = std::find_if(text.begin() + word_at, text.end(), IsWsp) - text.begin();
    words.push_back({text.substr(at, word_at - at), text.substr(word_at, end - word_at)});
    at = end;
  }
}

// One step of a field's layout: text that goes as it is, or a run of text
// that goes as encoded words.
struct Piece {
  std::string blank;
  std::string text;
  bool encode = false;
};

// Words to pieces. Neighbouring words that must be encoded merge into one
// run with the blanks between them: blanks between two encoded words are
// not part of the text a reader shows.
template <class MustEncode>
std::vector<Piece> PiecesOf(const std::vector<Word>& words, MustEncode must_encode) {
  std::vector<Piece> pieces;
  bool last_encoded = false;
  for (const Word& word : words) {
    const bool encode = must_encode(word.text);
    if (encode && last_encoded) {
      pieces.back().text.append(word.blank).append(word.text);
    } else {
      pieces.push_back({std::string(word.blank), std::string(word.text), encode});
    }
    last_encoded = encode;
  }
  return pieces;
}

// The length of the pieces on one line of their own, the first blank not
// counted.
std::size_t FlatLength(const std::vector<Piece>& pieces, std::string_view charset, EncodedWordContext context) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) length += pieces[i].blank.size();
    if (!pieces[i].encode) {
      length += pieces[i].text.size();
      continue;
    }
    const std::vector<std::string> words = EncodeWords(pieces[i].text, charset, context);
    for (const std::string& word : words) length += word.size() + 1;
    length -= 1;
  }
  return length;
}

// The pieces, the first after `blank`, with `suffix` after the last.
void PutPieces(HeaderFolder& folder, std::string_view blank, const std::vector<Piece>& pieces,
               std::string_view suffix, std::string_view charset, EncodedWordContext context) {
  if (pieces.empty()) {
    folder.Put(blank, suffix);
    return;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece_blank = i == 0 ? blank : std::string_view(pieces[i].blank);
    const std::string_view piece_suffix = i + 1 == pieces.size() ? suffix : std::string_view();
    if (pieces[i].encode) {
      folder.PutEncoded(piece_blank, pieces[i].text, charset, context, {}, piece_suffix);
    } else {
      folder.Put(piece_blank, pieces[i].text + std::string(piece_suffix));
    }
  }
}

// ---- Address lists ----

enum class NameForm { kNone, kAsWritten, kQuoted, kEncoded };

struct Item {
  std::string blank;
  NameForm form = NameForm::kNone;
  std::string name;  // as written, or the name as it should read
  std::string between;
  std::string address;  // as it goes out: "<addr>" or a bare address
  std::string trailing;
};

// The longest word that still fits a line with a blank and a comma.
constexpr std::size_t kLongestWord = kLineLengthLimit - 2;

bool HasWordLongerThan(std::string_view text, std::size_t limit) {
  std::string_view trailing;
  const std::vector<Word> words = SplitWords(text, trailing);
  return std::any_of(words.begin(), words.end(), [limit](const Word& w) { return w.text.size() > limit; });
}

// The form a display name given as it should read goes out in.
NameForm FormForDisplayName(std::string_view name) {
  if (name.empty()) return NameForm::kNone;
  if (NeedsEncodedWords(name) || HasWordLongerThan(name, kLongestWord)) return NameForm::kEncoded;
  return IsAtomPhrase(name) ? NameForm::kAsWritten : NameForm::kQuoted;
}

void CheckAddress(std::string_view field_name, std::string_view address) {
  const bool control = std::any_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && c != '\t') || byte == 127;
  });
  if (control) {
    throw SmtpException(std::string("Header field ")
                            .append(field_name)
                            .append(" has an address with a line break or control character: refused"));
  }
}

std::vector<Piece> PiecesOfItem(const Item& item) {
  std::vector<Piece> pieces;
  std::string_view unused;
  const auto add_plain = [&](std::string_view text) {
    for (const Word& word : SplitWords(text, unused)) {
      pieces.push_back({pieces.empty() ? std::string() : std::string(word.blank), std::string(word.text), false});
    }
  };
  switch (item.form) {
    case NameForm::kNone: break;
    case NameForm::kAsWritten: add_plain(item.name); break;
    case NameForm::kQuoted: add_plain(QuotedString(item.name)); break;
    case NameForm::kEncoded: {
      // Atoms stay readable; the rest goes in encoded runs.
      const auto must_encode = [](std::string_view word) {
        return NeedsEncodedWords(word) || !IsAtomPhrase(word) || word.size() > kLongestWord;
      };
      std::string_view trailing;
      pieces = PiecesOf(SplitWords(item.name, trailing), must_encode);
      if (!pieces.empty()) pieces.front().blank.clear();
      break;
    }
  }
  const std::size_t address_at = pieces.size();
  add_plain(item.address);
  if (address_at < pieces.size() && address_at > 0) {
    pieces[address_at].blank = item.form == NameForm::kAsWritten ? item.between : " ";
  }
  return pieces;
}

std::vector<std::string> EncodeItems(std::string_view field_name, const std::vector<Item>& items,
                                     std::string_view charset) {
  HeaderFolder folder(field_name);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    CheckAddress(field_name, item.address);
    const std::vector<Piece> pieces = PiecesOfItem(item);
    const std::string suffix = item.trailing + (i + 1 < items.size() ? "," : "");
    std::string blank = i == 0 ? " " : "";
    blank += item.blank;
    // An item that fits on a line of its own is not divided: it goes to a
    // new line after the comma when the current one has no room for it.
    const std::size_t length = FlatLength(pieces, charset, EncodedWordContext::kPhrase) + suffix.size();
    if (i > 0 && length > 0 && !folder.Fits(blank.size() + length)) {
      if (blank.empty()) blank.push_back(' ');  // a fold needs a blank; after a comma it changes nothing
      if (blank.size() + length <= kFoldedLineLength) {
        folder.Fold(blank);
        blank.clear();
      }
    }
    PutPieces(folder, blank, pieces, suffix, charset, EncodedWordContext::kPhrase);
  }
  return folder.TakeLines();
}

}  // namespace

HeaderFieldKind KindOfHeaderField(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kAddressFields = {"From",   "To",     "Cc",         "Bcc",
                                                                     "Reply-To", "Sender", "Return-Path"};
  const bool address = std::any_of(kAddressFields.begin(), kAddressFields.end(),
                                   [&](std::string_view field) { return platform::EqualsNoCaseAscii(field, name); });
  return address ? HeaderFieldKind::kAddressList : HeaderFieldKind::kUnstructured;
}

std::vector<std::string> EncodeHeaderField(std::string_view name, std::string_view value, std::string_view charset) {
  return KindOfHeaderField(name) == HeaderFieldKind::kAddressList ? EncodeAddressListField(name, value, charset)
                                                                  : EncodeUnstructuredField(name, value, charset);
}

std::vector<std::string> EncodeUnstructuredField(std::string_view name, std::string_view value,
                                                 std::string_view charset) {
  // A plain word longer than this would not fit even a line of its own
  // after the field name.
  const std::size_t longest_plain = kLineLengthLimit - std::min(kLineLengthLimit, name.size() + 2);
  const auto must_encode = [&](std::string_view word) {
    return NeedsEncodedWords(word) || word.size() > longest_plain;
  };
  std::string_view trailing;
  std::vector<Piece> pieces = PiecesOf(SplitWords(value, trailing), must_encode);
  HeaderFolder folder(name);
  std::string first_blank = " ";
  if (!pieces.empty()) first_blank += pieces.front().blank;
  PutPieces(folder, first_blank, pieces, trailing, charset, EncodedWordContext::kText);
  return folder.TakeLines();
}

std::vector<std::string> EncodeAddressListField(std::string_view name, std::string_view value,
                                                std::string_view charset) {
  std::vector<Item> items;
  for (const AddressListItem& written : SplitAddressList(value)) {
    Item item{std::string(written.blank), NameForm::kNone, std::string(written.name), std::string(written.between),
              std::string(written.address), std::string(written.trailing)};
    if (!written.name.empty()) {
      // A name that holds "=?", as written or once unquoted, is encoded like
      // such a word of a subject: readers would take it for an encoded word
      // (in quotes too) and show what it decodes to.
      const bool looks_encoded = NeedsEncodedWords(written.name) || NeedsEncodedWords(DisplayNameOf(written.name));
      if (IsPhraseAsWritten(written.name) && !looks_encoded && !HasWordLongerThan(written.name, kLongestWord)) {
        item.form = NameForm::kAsWritten;
      } else {
        item.name = DisplayNameOf(written.name);
        item.form = FormForDisplayName(item.name);
        if (item.form == NameForm::kAsWritten) item.form = NameForm::kQuoted;  // it was not readable as written
      }
    }
    items.push_back(std::move(item));
  }
  return EncodeItems(name, items, charset);
}

std::vector<std::string> EncodeAddressListField(std::string_view name, const std::vector<Mailbox>& mailboxes,
                                                std::string_view charset) {
  std::vector<Item> items;
  for (const Mailbox& mailbox : mailboxes) {
    Item item;
    if (!items.empty()) item.blank.push_back(' ');
    item.form = FormForDisplayName(mailbox.display_name);
    item.name = mailbox.display_name;
    item.between.push_back(' ');
    item.address = item.form == NameForm::kNone ? mailbox.address : std::string("<").append(mailbox.address).append(">");
    items.push_back(std::move(item));
  }
  return EncodeItems(name, items, charset);
}

}  // namespace tessiva::smtp
