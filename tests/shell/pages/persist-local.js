// Run in the shell's own local page by the second run of the test player.
(async () => {
  await report('/*PLAYER*/', 'persist-local', { local: localStorage.getItem('glowmere-test'), idb: await idb('get') });
})();
