/*
 * Picks two facts out of reply text: the enhanced status code behind a reply code, and a queue ID.
 * Both searches walk the text by offset, and give an empty string where nothing fits.
 */
#include "smtp/outcome.h"

namespace tessiva::smtp {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Up to `Most` digits from `At`; how many there were.
std::size_t Digits(std::string_view Text, std::size_t At, std::size_t Most) {
  // Counts one digit past `Most`, so that the caller can tell a number that is too long: "1234"
  // with 3 gives 4.
  std::size_t Count = 0;
  while (At + Count < Text.size() && Count <= Most && IsDigit(Text[At + Count])) ++Count;
  return Count;
}

bool IsIdChar(char C) {
  return IsDigit(C) || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '-' || C == '_' || C == '.';
}

// The token of ID characters at `At`, without a trailing dot.
std::string IdAt(std::string_view Text, std::size_t At) {
  // An offset at the end of the text gives an empty ID. From "4F1." the full stop is dropped and
  // "4F1" remains.
  std::size_t End = At;
  while (End < Text.size() && IsIdChar(Text[End])) ++End;
  while (End > At && Text[End - 1] == '.') --End;
  return std::string(Text.substr(At, End - At));
}

bool StartsWithNoCase(std::string_view Text, std::size_t At, std::string_view Word) {
  // `At` must not lie past the end, or the unsigned difference wraps. `Word` must be in lower
  // case, as only the text's letters are lowered.
  if (Text.size() - At < Word.size()) return false;
  for (std::size_t I = 0; I < Word.size(); ++I) {
    char C = Text[At + I];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    if (C != Word[I]) return false;
  }
  return true;
}

}  // namespace

std::string EnhancedStatusCode(std::string_view Line) {
  // "250 " or "250-", then class.subject.detail and a blank or the end.
  if (Line.size() < 4 || !IsDigit(Line[0])) return {};
  std::size_t At = 4;
  // The class must repeat the reply code's first digit: "550 5.7.1 no" goes on, "550 4.7.1 no"
  // gives nothing.
  if (At >= Line.size() || Line[At] != Line[0] || (Line[0] != '2' && Line[0] != '4' && Line[0] != '5')) return {};
  const std::size_t Begin = At;
  ++At;
  for (int Part = 0; Part < 2; ++Part) {
    if (At >= Line.size() || Line[At] != '.') return {};
    ++At;
    const std::size_t Count = Digits(Line, At, 3);
    if (Count == 0 || Count > 3) return {};
    At += Count;
  }
  // Anything but a blank behind the detail rejects the whole code, as in "250 2.1.5x".
  if (At < Line.size() && Line[At] != ' ') return {};
  return std::string(Line.substr(Begin, At - Begin));
}

std::string QueueIdOf(const std::vector<std::string>& ReplyLines) {
  for (const std::string& Line : ReplyLines) {
    const std::string_view Text = Line;
    for (std::size_t At = 0; At < Text.size(); ++At) {
      // Without this test the "id=" inside "grid=7" would count as a queue ID.
      const bool WordStart = At == 0 || Text[At - 1] == ' ' || Text[At - 1] == '(' || Text[At - 1] == ',';
      if (!WordStart) continue;
      std::size_t IdStart = std::string_view::npos;
      if (StartsWithNoCase(Text, At, "queued as ")) {
        IdStart = At + 10;
      } else if (StartsWithNoCase(Text, At, "id=")) {
        IdStart = At + 3;
      }
      if (IdStart == std::string_view::npos) continue;
      std::string Id = IdAt(Text, IdStart);
      // A marker with no ID behind it does not end the search; later words and lines are still
      // tried.
      if (!Id.empty()) return Id;
    }
  }
  return {};
}

}  // namespace tessiva::smtp
