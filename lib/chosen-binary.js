'use strict';

// The native binary a caller named (sea.js), which binding.js loads in
// place of the one it would look for beside the package: inside a single
// executable or a bundle there is no package to look in.
let chosen = null;

module.exports = {
  choose(binding) {
    chosen = binding;
  },
  chosen: () => chosen,
};
