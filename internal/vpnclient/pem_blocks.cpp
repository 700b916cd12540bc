/*
 * Decodes PEM blocks one after another from a memory BIO over the caller's text, until no further
 * BEGIN line is found.
 */
#include "internal/vpnclient/pem_blocks.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "internal/common/openssl_handles.h"

namespace vpnclient {

std::vector<PemBlock> pemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  if (text.empty()) return blocks;
  common::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return blocks;
  for (;;) {
    // A failed read that leaves as many bytes pending as before would fail the same way again, so
    // the loop ends there.
    const size_t before = BIO_ctrl_pending(bio.get());
    char* type = nullptr;
    char* header = nullptr;
    unsigned char* bytes = nullptr;
    long length = 0;
    const int read = PEM_read_bio_ex(bio.get(), &type, &header, &bytes, &length, 0);
    if (read == 1) {
      blocks.push_back(
          PemBlock{type, header[0] != '\0', std::string(reinterpret_cast<char*>(bytes), length)});
    }
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_free(bytes);
    if (read != 1) {
      // A damaged block has been read past; only the end of the text stops us.
      const bool noMoreBlocks = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
      // The reason is read before this clears the queue, which keeps it from being taken for a
      // later failure's.
      ERR_clear_error();
      if (noMoreBlocks || BIO_ctrl_pending(bio.get()) >= before) break;
    }
  }
  return blocks;
}

}  // namespace vpnclient
