'use strict';

// See deno-pending-exception.c.
const { run } = require('./mini.node');
process.on('uncaughtException', (error) => console.log('uncaught', error.message));
run(() => { throw new Error('thrown by the first callback'); });
setTimeout(() => {
  try { run((value) => console.log('second callback', value)); } catch (e) { console.log('second run() threw:', e.message); }
}, 50);
