// redactor.cpp - the masking of passwords: their forms, found and replaced in texts and URLs.
//
// Part of the session runner's transcript (runner/transcript/); changed by whoever maintains the
// session runner.
#include "runner/transcript/redactor.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "protocol/zone_protocol.h"

namespace corvane::runner {

namespace {

// The percent-encoded form with lower-case hex digits.
std::string LowerHex(std::string text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    for (size_t j = i + 1; j <= i + 2; ++j) {
      if (text[j] >= 'A' && text[j] <= 'F') text[j] = static_cast<char>(text[j] - 'A' + 'a');
    }
    i += 2;
  }
  return text;
}

// A key or value of a query as the protocol's decoder reads it, or nullopt when the decoder
// refuses it.
std::optional<std::string> Decoded(std::string_view text) {
  std::string decoded;
  if (!protocol::PercentDecode(text, [&decoded](char c) { decoded.push_back(c); })) {
    return std::nullopt;
  }
  return decoded;
}

}  // namespace

std::string StudyPercentEncode(std::string_view text) {
  std::string encoded;
  encoded.reserve(protocol::PercentEncodedLength(text));
  protocol::PercentEncode(text, [&encoded](char c) { encoded.push_back(c); });
  return encoded;
}

Redactor::Redactor(std::vector<std::string> secrets) {
  for (std::string& secret : secrets) {
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) {
      continue;
    }
    secrets_.push_back(std::move(secret));
  }
  for (const std::string& secret : secrets_) {
    for (std::string form :
         {secret, StudyPercentEncode(secret), LowerHex(StudyPercentEncode(secret))}) {
      if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) forms_.push_back(form);
    }
  }
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

bool Redactor::Masks(std::string_view text) const {
  return std::any_of(forms_.begin(), forms_.end(), [text](const std::string& form) {
    return text.find(form) != std::string_view::npos;
  });
}

std::string Redactor::Text(std::string_view text) const {
  if (!Masks(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool masked = false;
    for (const std::string& form : forms_) {
      if (text.compare(i, form.size(), form) == 0) {
        out += kPasswordMask;
        i += form.size();
        masked = true;
        break;
      }
    }
    if (!masked) out += text[i++];
  }
  return out;
}

std::string Redactor::Url(std::string_view url) const {
  std::string out(url);
  const size_t question = out.find('?');
  if (question != std::string::npos && !secrets_.empty()) {
    size_t end_of_query = out.find('#', question);
    if (end_of_query == std::string::npos) end_of_query = out.size();
    size_t start = question + 1;
    while (start <= end_of_query) {
      size_t stop = out.find('&', start);
      if (stop == std::string::npos || stop > end_of_query) stop = end_of_query;
      const std::string_view parameter(out.data() + start, stop - start);
      const size_t equals = parameter.find('=');
      if (equals != std::string_view::npos &&
          Decoded(parameter.substr(0, equals)) == protocol::kPassKey) {
        // A value the decoder refuses ('+' for a space, a raw space, a '%' without two hex
        // digits) may be a secret written otherwise: it is masked whole.
        const std::optional<std::string> value = Decoded(parameter.substr(equals + 1));
        if (!value || std::find(secrets_.begin(), secrets_.end(), *value) != secrets_.end()) {
          const size_t value_start = start + equals + 1;
          const size_t value_length = stop - value_start;
          const size_t mask_length = std::strlen(kPasswordMask);
          out.replace(value_start, value_length, kPasswordMask);
          stop = value_start + mask_length;
          end_of_query = end_of_query - value_length + mask_length;
        }
      }
      start = stop + 1;
    }
  }
  return Text(out);
}

}  // namespace corvane::runner
