'use strict';

// Names and messages come from manifests: before they reach a terminal or a
// log, every character that could forge a line or act on the terminal is
// written as an escape. Backslashes are escaped too, so the escaped form
// reads back unambiguously.
//   C0 controls and DEL, C1 controls (U+0080-U+009F, which terminals can act
//   on), line and paragraph separators, bidirectional controls that reorder
//   what is shown, and lone surrogates.
const UNSAFE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069\\]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

const SHORT = { '\n': '\\n', '\r': '\\r', '\t': '\\t', '\b': '\\b', '\f': '\\f', '\\': '\\\\' };

const escapeChar = (char) => SHORT[char] ?? `\\u${char.charCodeAt(0).toString(16).padStart(4, '0')}`;

function safeText(value) {
  return String(value).replace(UNSAFE, escapeChar);
}

// JSON.stringify already escapes C0 controls, quotes and backslashes; the
// other characters above become \u escapes, which JSON reads back the same.
const JSON_UNSAFE = /[\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;

function safeJson(text) {
  return text.replace(JSON_UNSAFE, escapeChar);
}

module.exports = { safeText, safeJson };
