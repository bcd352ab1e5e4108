/*
 * Turns effect text into grammar actions and replays in-memory rows through fetch callbacks, so
 * that effect resolution and levelization can run against fake data. Parsing walks a token list
 * and hands each action to the default effect handler, which builds up the step that Resolve
 * passes on to ResolveModelEffects. Resolve then wires the design, response, pool and row
 * callbacks into one context, and Levelize runs on that context, so Resolve has to come first. The
 * row callbacks share a single cursor held in the data set, so only one pass over the rows can be
 * in progress at a time.
 */
#include "tests/design/design_fixture.h"

#include <cctype>

#include "design/design_host.h"
#include "module/host/memory.h"

namespace design_test {

namespace {

// Letters, digits, underscores and dots group into words, spaces separate, and any other character
// becomes a token of its own. "a*b(c)" gives a, *, b, (, c, ) and a closing ";", which the parser
// uses as its end mark.
std::vector<std::string> Tokenize(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
      std::size_t j = i;
      while (j < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' || text[j] == '.'))
        ++j;
      out.push_back(text.substr(i, j - i));
      i = j;
    } else {
      out.emplace_back(1, c);
      ++i;
    }
  }
  out.emplace_back(";");
  return out;
}

}  // namespace

void Step::Parse(const std::string& text) {
  texts = Tokenize(text);
  tokens.clear();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto node = std::make_unique<nuv::TokenNode>();
    // The node borrows the characters of the string in texts, so texts must stay unchanged for as
    // long as the nodes are in use.
    node->text = texts[i].c_str();
    node->length = static_cast<std::uint16_t>(texts[i].size());
    tokens.push_back(std::move(node));
  }
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) tokens[i]->next = tokens[i + 1].get();

  std::size_t at = 0;
  auto tok = [&]() -> const std::string& { return texts[at]; };
  // Actions that name no token point at the first one, which exists even for empty text because of
  // the closing ";".
  auto emit = [&](int operation, int operand = 0, std::size_t token = 0) {
    nuv::GrammarAction action{};
    action.kind = 39;
    action.args[0] = static_cast<std::uint16_t>(operation);
    action.args[1] = static_cast<std::uint16_t>(operand);
    const int outcome = kestrel::DefaultEffectAction(&context)(nullptr, tokens[token].get(), &action,
                                                               &context, parse_findings);
    // Keeps the first nonzero outcome; later actions still run but cannot overwrite it.
    if (outcome != 0 && ending == 0) ending = outcome;
  };
  // Consumes one term and leaves the position on the token after it. Names joined by "*" go out as
  // operation 1, names inside parentheses as operation 2.
  auto term = [&] {
    emit(0);
    emit(1, 0, at++);
    while (tok() == "*") {
      ++at;
      emit(1, 0, at++);
    }
    if (tok() == "(") {
      ++at;
      while (tok() != ")") {
        if (tok() == "*") {
          ++at;
          continue;
        }
        emit(2, 0, at++);
      }
      ++at;
    }
  };
  // Each pass handles one effect, framed by operations 8 and 7 before and 6 after. For "a*b(c)|d"
  // the middle part is 0, 1 a, 1 b, 2 c, 5, then 10 with operand 0 at the bar, then 0, 1 d, 5.
  while (tok() != ";") {
    emit(8, 0);
    emit(7, 0);
    if (tok() == "_NUMERIC_") {
      emit(10, 6, at++);
    } else if (tok() == "_CHARACTER_" || tok() == "_CHAR_") {
      emit(10, 7, at++);
    } else if (tok() == ":") {
      emit(10, 5, at++);
    } else {
      term();
      emit(5);
      for (;;) {
        if (tok() == "|") {
          emit(10, 0, at++);
        } else if (tok() == "-") {
          ++at;
          if (tok() == "-") {
            emit(10, 2, at++);
          } else if (tok() == "NUMERIC" || tok() == "CHARACTER") {
            emit(10, tok() == "NUMERIC" ? 3 : 4, at);
            // Steps over the keyword and the dash that closes it, so "a-NUMERIC-b" continues at b.
            at += 2;
          } else {
            // The position does not move here, because the token after a single dash is the first
            // name of the next term.
            emit(10, 1, at);
          }
        } else {
          break;
        }
        term();
        emit(5);
      }
      if (tok() == "@") {
        ++at;
        emit(12, 0, at++);
      }
    }
    emit(6);
  }
}

int StartFakeRows(kestrel::DesignContext*) {
  // One before the first row, since NextFakeRow increments before it tests.
  Data()->current = -1;
  return 0;
}

int NextFakeRow(kestrel::DesignContext*) {
  FakeDataSet& d = *Data();
  // With three rows this returns 1 for indexes 0, 1 and 2, then 0; with no rows the first call
  // returns 0.
  return ++d.current < static_cast<int>(d.rows.size()) ? 1 : 0;
}

// Copies the current row into the targets picked by the letters, skipping a target whose pointer
// is null. NextFakeRow must have returned 1 beforehand, because the cursor indexes the rows
// directly.
int FetchFakeRow(kestrel::DesignContext* context, const char* letters, const kestrel::FetchTargets* targets) {
  FakeDataSet& d = *Data();
  const auto& row = d.rows[static_cast<std::size_t>(d.current)];
  const kestrel::DesignDescription* design = context->design;
  auto value_of = [&](const nuv::VariableAttributes* v) -> const Value& {
    // Variable numbers start at 1, row cells at 0.
    return row[static_cast<std::size_t>(v->number - 1)];
  };
  auto number_of = [&](const nuv::VariableAttributes* v) {
    const Value& value = value_of(v);
    // A cell holding text is not converted; it reads as missing.
    return std::holds_alternative<double>(value) ? std::get<double>(value) : nuv::kOrdinaryMissing;
  };
  auto text_of = [&](const nuv::VariableAttributes* v) {
    const Value& value = value_of(v);
    return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : std::string();
  };
  const std::string wanted(letters);
  if (wanted.find('z') != std::string::npos && targets->continuous != nullptr) {
    for (int i = 0; i < design->continuous_count; ++i)
      targets->continuous[i] = number_of(design->continuous[i].variable);
  }
  if (wanted.find('y') != std::string::npos && targets->responses != nullptr) {
    for (int j = 0; j < context->response_count; ++j) {
      const nuv::VariableAttributes* v = context->responses[j].variable;
      targets->responses[j] = v->type == nuv::kVariableCharacter ? nuv::kOrdinaryMissing : number_of(v);
    }
  }
  // Raw values are packed by type while formatted values use the class index. Classes ordered
  // numeric, character, numeric fill numeric_raw[0], character_raw[0] and numeric_raw[1]. The
  // counters advance even when a letter is not requested, which keeps the slots aligned.
  int numeric = 0;
  int character = 0;
  for (int i = 0; i < design->class_count; ++i) {
    const kestrel::DesignVariable& record = design->classes[i];
    const nuv::VariableAttributes* v = record.variable;
    const bool is_character = v->type == nuv::kVariableCharacter;
    if (wanted.find('c') != std::string::npos && targets->formatted != nullptr) {
      const std::string text = nuvhost::FormatVariableValue(*v, number_of(v), text_of(v),
                                                            record.formatted_width);
      std::memcpy(targets->formatted[i], text.data(), static_cast<std::size_t>(record.formatted_width));
    }
    if (is_character) {
      if (wanted.find('b') != std::string::npos && targets->character_raw != nullptr) {
        std::string text = text_of(v);
        // Blank-pads or cuts to the declared length, so "ab" with length 4 is copied as "ab" plus
        // two blanks, without a terminator.
        text.resize(static_cast<std::size_t>(v->raw_value_length), ' ');
        std::memcpy(targets->character_raw[character].buffer, text.data(), text.size());
      }
      ++character;
    } else {
      if (wanted.find('u') != std::string::npos && targets->numeric_raw != nullptr)
        targets->numeric_raw[numeric] = number_of(v);
      ++numeric;
    }
  }
  return 1;
}

// Stores the resolution status and carries on with the setup whatever it is, so callers have to
// check it themselves. The context keeps addresses of this model's own members, so the model must
// stay in place while the context is used.
void Model::Resolve(const std::vector<std::string>& classes, const std::string& effects,
                    const std::string& response_name) {
  step.Begin(classes);
  step.Parse(effects);
  design.width_rule = -1;
  resolve_status = kestrel::ResolveModelEffects(&design, Data(), &step.proc, 1, 2, &step.model, 3, 0, 0, 32,
                                                resolve_findings);
  design.flags_b |= kestrel::design_flag_b::kLevelizeEveryRow;
  design.column_naming_mode = 2;
  design.flags_a |= kestrel::design_flag_a::kRawContinuous;
  pool = kestrel::HostPoolCreate(0, 1024, 4102);
  source.data_set = Data();
  source.pool = pool;
  response.variable = Data()->Attributes(Data()->Number(response_name));
  context.data_source = &source;
  context.design = &design;
  context.response_count = 1;
  context.responses = &response;
  context.start_rows = &StartFakeRows;
  context.next_row = &NextFakeRow;
  context.fetch = &FetchFakeRow;
}

int Model::Levelize() { return kestrel::zlev(&context, levelize_findings); }

Model::~Model() {
  if (pool != nullptr) kestrel::HostPoolDestroy(pool);
}

}  // namespace design_test
