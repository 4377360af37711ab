// Run by the test player in the shell's own local page once it has loaded.
(async () => {
  const r = { origin: location.origin, href: location.href,
              frame: document.querySelector('iframe') && document.querySelector('iframe').getAttribute('src') };
  for (const op of ['enable', 'is_enabled', 'disable']) r['autostart_' + op] = await attempt('plugin:autostart|' + op);
  r.autostart_unknown = await attempt('plugin:autostart|nope');
  r.get_device_id = await attempt('get_device_id');
  r.fs_read = await attempt('plugin:fs|read_file', { path: '/etc/hostname' });
  r.opener_open = await attempt('plugin:opener|open_url', { url: 'https://example.invalid/' });
  r.window_leave_fullscreen = await attempt('plugin:window|set_fullscreen', { value: false });
  // Read back by the next run of the player with the same data directory.
  localStorage.setItem('glowmere-test', 'kept');
  r.idb_put = await idb('put', 'kept');
  await report('/*PLAYER*/', 'local', r);
})();
