/*
 * Parses JSON text through a SAX handler that builds the tree and counts the open containers. A
 * start callback that returns false stops the parser, and parseJson() reports that the same way as
 * a syntax error.
 */
#include "platform/Json.h"

namespace tarnwick {

using nlohmann::json;

namespace {

// The library's own tree builder, stopped as soon as the nesting passes the limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    DepthLimitedBuilder(json& result, int maxDepth)
        : nlohmann::detail::json_sax_dom_parser<json>(result, false), maxDepth_(maxDepth) {}
    bool start_object(std::size_t n) {
        // With maxDepth 2, [[1]] passes and [[[1]]] fails at the third bracket, before the base
        // class stores anything for it.
        return ++depth_ <= maxDepth_ && nlohmann::detail::json_sax_dom_parser<json>::start_object(n);
    }
    bool end_object() {
        --depth_;
        return nlohmann::detail::json_sax_dom_parser<json>::end_object();
    }
    bool start_array(std::size_t n) {
        return ++depth_ <= maxDepth_ && nlohmann::detail::json_sax_dom_parser<json>::start_array(n);
    }
    bool end_array() {
        --depth_;
        return nlohmann::detail::json_sax_dom_parser<json>::end_array();
    }

private:
    int depth_ = 0;
    int maxDepth_;
};

}  // namespace

json parseJson(std::string_view text, int maxDepth) {
    json result;
    DepthLimitedBuilder builder(result, maxDepth);
    // The result may hold a half-built tree at this point, so a fresh discarded value is returned
    // instead.
    if (!json::sax_parse(text, &builder) || builder.is_errored()) return json(json::value_t::discarded);
    return result;
}

}  // namespace tarnwick
