/*
 * Checks the steps an HTML body goes through on its way into a mail: entities are decoded, images
 * beside the file are found and pointed at cid: URLs, and a plain text is derived from the markup.
 * FindImageReferences gives each value together with its place in the html string, and
 * RewriteImageReferences works from those places, so both calls need the same unchanged string.
 * The content id functions supply the text put in there. Expected results are exact strings, down
 * to blanks and line ends.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/content_id.h"
#include "smtp/html_entities.h"
#include "smtp/html_images.h"
#include "smtp/html_text.h"

namespace tessiva::smtp {
namespace {

// In C++20 a u8 literal consists of char8_t, which std::string does not take, so the bytes are
// copied over one by one and stay the same.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

std::vector<std::string> ValuesOf(const std::vector<HtmlImageReference>& references) {
  std::vector<std::string> values;
  for (const HtmlImageReference& reference : references) values.push_back(reference.value);
  return values;
}

TEST(HtmlEntitiesTest, NamedAndNumeric) {
  EXPECT_EQ(DecodeHtmlEntities("a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;"), "a & b <c> \"d\" 'e'");
  const std::string decoded = Utf8(u8"üüü€😀");  // not in a macro: Windows' narrow code page has no 😀
  // 252, xFC and XfC are one number in three spellings, which covers both cases of the "x" and of
  // the hex digits. 8364 is the euro sign, and x1F600 lies beyond 16 bits and takes four bytes in
  // UTF-8.
  EXPECT_EQ(DecodeHtmlEntities("&#252;&#xFC;&#XfC;&#8364;&#x1F600;"), decoded);
  EXPECT_EQ(DecodeHtmlEntities("x&nbsp;y"), Utf8(u8"x\u00a0y"));
  // Without the ";" as a browser reads them; unknown ones as written.
  EXPECT_EQ(DecodeHtmlEntities("&amp &#65x"), "& Ax");
  // Here &copy; counts as an unknown name. The others have no name or no digits after the "&", so
  // there is nothing to decode.
  EXPECT_EQ(DecodeHtmlEntities("&copy; &; &# &#x; & x"), "&copy; &; &# &#x; & x");
  // A number that names no character.
  EXPECT_EQ(DecodeHtmlEntities("&#0;&#xD800;&#x110000;&#99999999999999999999;"), Utf8(u8"\ufffd\ufffd\ufffd\ufffd"));
}

TEST(HtmlImagesTest, FindsRelativePathsAndContentIds) {
  const std::string html =
      "<p><IMG SRC=\"logo.png\"> <img alt='x' src='bilder/k&amp;w.jpg'/> <img src=plain.gif>"
      "<img\nsrc = \" spaced.png \"><img src=\"cid:part1@example\"><img src=\"CID:Part2\"></p>";
  const std::vector<HtmlImageReference> references = FindImageReferences(html);
  // Values come out ready for use as paths: "k&amp;w.jpg" is decoded to "k&w.jpg" and the blanks
  // around "spaced.png" are gone. Tag and attribute names match in any case, and quotes may be
  // double, single or absent.
  EXPECT_EQ(ValuesOf(references), (std::vector<std::string>{"logo.png", "bilder/k&w.jpg", "plain.gif", "spaced.png",
                                                             "cid:part1@example", "CID:Part2"}));
  for (const HtmlImageReference& reference : references) {
    EXPECT_EQ(reference.content_id, reference.value.rfind("cid:", 0) == 0 || reference.value.rfind("CID:", 0) == 0);
  }
  // Each position is the value as written, quotes not included.
  EXPECT_EQ(html.substr(references[0].position, references[0].length), "logo.png");
  EXPECT_EQ(html.substr(references[1].position, references[1].length), "bilder/k&amp;w.jpg");
  EXPECT_EQ(html.substr(references[2].position, references[2].length), "plain.gif");
  // The length covers the blanks, 12 characters against the 10 of the value, so a replacement
  // takes the place of the whole attribute text.
  EXPECT_EQ(html.substr(references[3].position, references[3].length), " spaced.png ");
}

TEST(HtmlImagesTest, LeavesWhatIsNotBesideTheHtmlFile) {
  const std::string html =
      "<img src=\"http://example.com/a.png\"><img src=\"HTTPS://example.com/b.png\">"
      "<img src=\"data:image/png;base64,AAAA\"><img src=\"file:///etc/passwd\"><img src=\"/etc/logo.png\">"
      "<img src=\"//host/c.png\"><img src=\"\\\\server\\share\\d.png\"><img src=\"C:\\bilder\\e.png\">"
      "<img src=\"c:/f.png\"><img src=\"../g.png\"><img src=\"a/../../h.png\"><img src=\"a\\..\\i.png\">"
      "<img src=\"\"><img src><img alt=\"src=j.png\"><img data-src=\"k.png\"><img src=\"#l\">"
      "<!-- <img src=\"m.png\"> --><script>var s = '<img src=\"n.png\">';</script>"
      "<style>/* <img src=o.png> */</style><imgx src=\"p.png\"><img src=\"q.png\"";
  // One list for many reasons: other schemes, absolute and drive paths, steps up with either
  // slash, empty or missing src, and tags within comments, script or style. The last tag has no
  // ">" and must stay last, because text added behind it would become part of it.
  EXPECT_EQ(ValuesOf(FindImageReferences(html)), std::vector<std::string>{});
  // Two dots inside a name are no step up; the first src counts.
  EXPECT_EQ(ValuesOf(FindImageReferences("<img src=\"a..b/c..png\" src=\"d.png\"><img src=\"..x.png\">")),
            (std::vector<std::string>{"a..b/c..png", "..x.png"}));
}

TEST(HtmlImagesTest, RewritesTheGivenReferencesOnly) {
  const std::string html = "<img src=\"a.png\"> <img src='b.png'> <img src=c.png> <img src=\"a.png\">";
  const std::vector<HtmlImageReference> references = FindImageReferences(html);
  // The repeated a.png is listed twice, since each reference stands for a place in the html and
  // not for a file.
  ASSERT_EQ(references.size(), 4u);
  const std::string rewritten =
      RewriteImageReferences(html, references, [](const HtmlImageReference& reference) -> std::optional<std::string> {
        // No value means that this reference stays as it was written.
        if (reference.value == "b.png") return std::nullopt;
        return ContentIdUrl(reference.value == "a.png" ? "image1.x@y" : "image2.x@y");
      });
  // Only the value is exchanged: b.png keeps its single quotes and the unquoted c.png gets none.
  // Both places of a.png receive the same id, so one image part can serve them.
  EXPECT_EQ(rewritten,
            "<img src=\"cid:image1.x@y\"> <img src='b.png'> <img src=cid:image2.x@y> <img src=\"cid:image1.x@y\">");
  // Putting back what was written has to give the html unchanged, which shows that the text
  // between the references and after the last one is copied without loss.
  const auto same = [&](const HtmlImageReference& reference) -> std::optional<std::string> {
    return html.substr(reference.position, reference.length);
  };
  EXPECT_EQ(RewriteImageReferences(html, references, same), html);
}

TEST(ContentIdTest, FromTheMessageId) {
  const std::string message_id = "<AbCdEfGhIjKlMnOpQrStUv@mail.example.com>";
  // The angle brackets are dropped and "image", the number and a dot are put in front. The next
  // check shows that an id without brackets works as well.
  EXPECT_EQ(ContentIdOf(message_id, 1), "image1.AbCdEfGhIjKlMnOpQrStUv@mail.example.com");
  EXPECT_EQ(ContentIdOf("x@y", 12), "image12.x@y");
  EXPECT_NE(ContentIdOf(message_id, 1), ContentIdOf(message_id, 2));
  EXPECT_EQ(ContentIdFieldValue("image1.x@y"), "<image1.x@y>");
  EXPECT_EQ(ContentIdUrl("image1.AbC@mail.example.com"), "cid:image1.AbC@mail.example.com");
  // "%" itself becomes %25, otherwise the "%b" here could be read as the start of an escape. Both
  // kinds of quotes are escaped too, so the URL fits into an attribute whichever quotes surround
  // it.
  EXPECT_EQ(ContentIdUrl("a%b/c?d#e\"f g&h'<>"), "cid:a%25b%2Fc%3Fd%23e%22f%20g%26h%27%3C%3E");
}

TEST(HtmlTextTest, Derivation) {
  // Paragraphs and headings are set off by an empty line, div, li and table rows by a line end,
  // cells by a blank. A link's address follows its text in angle brackets unless it says the same,
  // with or without "mailto:", or is just a "#" anchor. Within pre the blanks stay and CR LF
  // becomes LF.
  const struct {
    std::string html;
    std::string text;
  } cases[] = {
      {"<html><head><title>Titel</title><style>p { color: red }</style></head><body>Hallo</body></html>", "Hallo"},
      {"  Viele \n\t Blanks   hier  ", "Viele Blanks hier"},
      {"<p>Eins</p><p>Zwei</p>", "Eins\n\nZwei"},
      {"<h1>Kopf</h1>Text<div>Block</div>Ende", "Kopf\n\nText\nBlock\nEnde"},
      {"Zeile 1<br>Zeile 2<br/><br>Zeile 4", "Zeile 1\nZeile 2\n\nZeile 4"},
      {"<ul><li>a</li><li> b </li></ul>", "a\nb"},
      {"<table><tr><td>1</td><td>2</td></tr><tr><th>3</th></tr></table>", "1 2\n3"},
      {"<b>fett</b> und <i>kursiv</i>", "fett und kursiv"},
      {"a<script>document.write('<p>x</p>')</script>b", "ab"},
      {"a<!-- ein <b>Kommentar</b> -->b", "ab"},
      {"Siehe <a href=\"https://example.com/?a=1&amp;b=2\">die Seite</a>.",
       "Siehe die Seite <https://example.com/?a=1&b=2>."},
      {"<a href=\"https://example.com\">https://example.com</a>", "https://example.com"},
      {"<a href=\"mailto:a@example.com\">a@example.com</a>", "a@example.com"},
      {"<a href=\"#oben\">nach oben</a>", "nach oben"},
      {"<a name=\"x\">Anker</a>", "Anker"},
      {"1 &lt; 2 &amp;&amp; 3 &gt; 2", "1 < 2 && 3 > 2"},
      {"a < b", "a < b"},
      {"x&nbsp;&nbsp;y", Utf8(u8"x\u00a0\u00a0y")},
      {Utf8(u8"Grüße&#x2014;ok"), Utf8(u8"Grüße—ok")},
      {"<pre>  a\r\n   b</pre>c", "  a\n   b\nc"},
      {"Text <b class=\"x", "Text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlToPlainText(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace tessiva::smtp
