// The image block, the extension descriptor and the version hook as the host
// reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_host.h"

namespace {

TEST(ModuleEntry, VersionHookFillsExactly208BytesWithZeroWord25) {
  unsigned char buffer[320];
  // The fill is not zero, so words that must be zero have to be written by the hook, and any write
  // past its block shows. The block is 26 words of 8 bytes, 208 in all, which makes word 25 the
  // last.
  std::memset(buffer, 0xAB, sizeof buffer);
  EXPECT_EQ(qzvercn1(buffer), 0);
  std::uint64_t word25;
  // Copied out because a byte buffer need not be aligned for a 64-bit read.
  std::memcpy(&word25, buffer + 25 * 8, 8);
  EXPECT_EQ(word25, 0u);
  for (std::size_t i = 208; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAB) << "byte " << i;
  // Words 17 to 24 of the stamp block are zero; word 0 points at a text.
  for (int w = 17; w <= 24; ++w) {
    std::uint64_t word;
    std::memcpy(&word, buffer + w * 8, 8);
    EXPECT_EQ(word, 0u) << "word " << w;
  }
  std::uint64_t word0;
  std::memcpy(&word0, buffer, 8);
  EXPECT_NE(word0, 0u);
}

TEST(ModuleEntry, ImageBlockHasItsMagicAndOneDescriptor) {
  testing_support::TestHost test;
  const nuv::ImageInformation* image = test.host->image();
  ASSERT_NE(image, nullptr);
  // Compares 24 bytes, the 22 characters and both zeros after them; a string comparison would stop
  // at the first zero.
  EXPECT_EQ(std::memcmp(image->magic_text, "NUV_Image_Information=\0\0", 24), 0);
  EXPECT_EQ(image->magic_number, 0xB0BDEBEDu);
  EXPECT_EQ(image->eight, 8u);
  EXPECT_STREQ(image->list_version, "001");
  // The pointer must lead to the list inside the same block, which holds one descriptor and then a
  // null entry as its end.
  EXPECT_EQ(image->extensions, image->extension_list);
  ASSERT_NE(image->extension_list[0], nullptr);
  EXPECT_EQ(image->extension_list[1], nullptr);
  EXPECT_EQ(std::strlen(image->build_date), 11u);
  EXPECT_EQ(image->trailing_word, 0u);
}

TEST(ModuleEntry, DescriptorNameHasEightCharactersAndZeroAfter) {
  testing_support::TestHost test;
  const nuv::ExtensionDescriptor* d = test.host->descriptor();
  ASSERT_NE(d, nullptr);
  // Read as raw bytes to pin the layout itself: the name fills bytes 12 to 19, so the zero after
  // it is byte 20.
  const auto* bytes = reinterpret_cast<const unsigned char*>(d);
  EXPECT_EQ(std::memcmp(bytes + 12, "nuvkestr", 8), 0);
  EXPECT_EQ(bytes[20], 0);
  EXPECT_EQ(d->zero, 0);
  EXPECT_EQ(d->all_ones, 0xFFFF);
  EXPECT_EQ(d->size_a, 1024u);
  EXPECT_EQ(d->size_b, 1024u);
  EXPECT_NE(d->handler, nullptr);
}

TEST(ModuleEntry, SecondCallOverwritesTheHostAndReturnsTheSameBlock) {
  testing_support::TestHost test;
  // The copy has the same contents at another address. It lives only in this test, so the module
  // must be pointed away from it before the test returns.
  nuv::HostObject other = *test.host->host_object();
  const nuv::ImageInformation* first = mcn_main(test.host->host_object(), nullptr);
  const nuv::ImageInformation* second = mcn_main(&other, &other);
  EXPECT_EQ(first, second);
  // Leave the module pointing at the live host object for later tests.
  mcn_main(test.host->host_object(), test.host.get());
}

}  // namespace
