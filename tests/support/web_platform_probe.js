// What the web platform gives a signage page: one question per feature, answered in the page where
// it runs (the player's frame). Every answer is plain JSON, so that two engines' answers can be laid
// side by side. Loaded as a script; defines webPlatformProbe().
//
//   webPlatformProbe({ toneUrl }) -> Promise<{ question: answer }>
//
// toneUrl is a short clip with sound (same origin), used to ask whether sound starts without a
// gesture.

// eslint-disable-next-line no-unused-vars
async function webPlatformProbe(options) {
  const answers = {};
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const settle = async (promise, ms = 5000) => {
    try {
      return await Promise.race([promise, sleep(ms).then(() => 'no answer')]);
    } catch (error) {
      return (error && error.name) || String(error);
    }
  };
  const present = (value) => typeof value !== 'undefined' && value !== null;

  // Sound without a gesture: an unmuted <video autoplay> of a clip with sound, and play() called by
  // script on an Audio element.
  const video = document.createElement('video');
  video.autoplay = true;
  video.src = options.toneUrl;
  document.body.appendChild(video);
  const audio = new Audio(options.toneUrl);
  const audioPlay = settle(audio.play().then(() => 'playing'));
  // Both must play on: their media time passes half a second within a generous start-up time.
  const started = performance.now();
  while ((video.currentTime < 0.5 || audio.currentTime < 0.5) && performance.now() - started < 10000) await sleep(100);
  answers['autoplay.video_with_sound'] = {
    paused: video.paused, muted: video.muted, volume: video.volume,
    advanced: video.currentTime >= 0.5, error: video.error && video.error.code,
  };
  answers['autoplay.audio_play'] = await audioPlay;
  answers['autoplay.audio_advanced'] = audio.currentTime >= 0.5;
  audio.pause();
  video.pause();
  video.remove();
  answers['autoplay.user_activation'] = navigator.userActivation ? navigator.userActivation.hasBeenActive : 'absent';

  // Storage.
  const storage = navigator.storage;
  answers['storage.api'] = present(storage);
  if (storage && storage.estimate) {
    const estimate = await settle(storage.estimate());
    answers['storage.estimate'] = typeof estimate === 'object' ? {quota: estimate.quota, usage: estimate.usage} : estimate;
  } else {
    answers['storage.estimate'] = 'absent';
  }
  answers['storage.persisted_before'] = storage && storage.persisted ? await settle(storage.persisted()) : 'absent';
  answers['storage.persist'] = storage && storage.persist ? await settle(storage.persist()) : 'absent';
  answers['storage.persisted_after'] = storage && storage.persisted ? await settle(storage.persisted()) : 'absent';
  answers['storage.permission_state'] = navigator.permissions
    ? await settle(navigator.permissions.query({name: 'persistent-storage'}).then((s) => s.state)) : 'absent';
  answers['storage.origin_private_file_system'] = storage && storage.getDirectory
    ? await settle(storage.getDirectory().then(async (root) => {
      const file = await root.getFileHandle('probe', {create: true});
      const writable = file.createWritable ? await file.createWritable() : null;
      if (writable) {
        await writable.write('kept');
        await writable.close();
      }
      const text = await (await file.getFile()).text();
      await root.removeEntry('probe');
      return writable ? (text === 'kept' ? 'written and read' : 'read back wrong') : 'no writable streams';
    })) : 'absent';
  answers['storage.cookie_store'] = present(self.cookieStore);
  answers['storage.cache_storage'] = present(self.caches);
  answers['storage.indexeddb'] = present(self.indexedDB);
  answers['storage.service_worker'] = present(navigator.serviceWorker);
  answers['storage.locks'] = present(navigator.locks);
  answers['context.secure'] = self.isSecureContext;
  answers['context.cross_origin_isolated'] = !!self.crossOriginIsolated;

  // Real-time communication.
  answers['webrtc.peer_connection'] = present(self.RTCPeerConnection);
  if (self.RTCPeerConnection) {
    answers['webrtc.offer'] = await settle((async () => {
      const peer = new RTCPeerConnection();
      peer.createDataChannel('probe');
      const offer = await peer.createOffer();
      peer.close();
      return offer.sdp.includes('m=application') ? 'data channel offer' : 'offer without data channel';
    })());
  }
  answers['webrtc.track_processor'] = present(self.MediaStreamTrackProcessor);
  answers['webrtc.get_user_media'] = !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
  answers['websocket'] = present(self.WebSocket);
  answers['webtransport'] = present(self.WebTransport);

  // Screen.
  answers['screen.orientation'] = screen.orientation ? screen.orientation.type : 'absent';
  answers['screen.orientation_lock'] = !!(screen.orientation && screen.orientation.lock);
  answers['screen.wake_lock'] = present(navigator.wakeLock);
  answers['screen.fullscreen_enabled'] = !!document.fullscreenEnabled;
  answers['screen.picture_in_picture'] = !!document.pictureInPictureEnabled;

  // Media.
  const probeVideo = document.createElement('video');
  answers['media.hls_native'] = probeVideo.canPlayType('application/vnd.apple.mpegurl') || 'no';
  answers['media.source_extensions'] = present(self.MediaSource);
  answers['media.mse_h264'] = self.MediaSource ? MediaSource.isTypeSupported('video/mp4; codecs="avc1.640028"') : false;
  answers['media.mse_vp9'] = self.MediaSource ? MediaSource.isTypeSupported('video/webm; codecs="vp9"') : false;
  answers['media.managed_media_source'] = present(self.ManagedMediaSource);
  answers['media.encrypted_media'] = !!navigator.requestMediaKeySystemAccess;
  const keySystem = async (name) => {
    if (!navigator.requestMediaKeySystemAccess) return 'absent';
    const config = [{initDataTypes: ['cenc'], videoCapabilities: [{contentType: 'video/mp4; codecs="avc1.42E01E"'}]}];
    return settle(navigator.requestMediaKeySystemAccess(name, config).then(() => 'granted'));
  };
  answers['media.eme_clearkey'] = await keySystem('org.w3.clearkey');
  answers['media.eme_widevine'] = await keySystem('com.widevine.alpha');
  answers['media.webcodecs'] = present(self.VideoDecoder);
  answers['media.recorder'] = present(self.MediaRecorder);
  answers['media.video_frame_callback'] = 'requestVideoFrameCallback' in probeVideo;
  answers['media.session'] = present(navigator.mediaSession);
  answers['media.web_audio'] = present(self.AudioContext);
  if (self.AudioContext) {
    const context = new AudioContext();
    await sleep(300);
    answers['media.audio_context_state'] = context.state;
    answers['media.audio_worklet'] = present(context.audioWorklet);
    await settle(context.close());
  }
  answers['media.speech_synthesis'] = present(self.speechSynthesis);

  // Graphics.
  const canvas = document.createElement('canvas');
  answers['graphics.webgl'] = !!canvas.getContext('webgl');
  answers['graphics.webgl2'] = !!document.createElement('canvas').getContext('webgl2');
  answers['graphics.webgpu'] = present(navigator.gpu);
  answers['graphics.offscreen_canvas'] = present(self.OffscreenCanvas);
  answers['graphics.image_bitmap'] = present(self.createImageBitmap);
  answers['graphics.view_transitions'] = 'startViewTransition' in document;

  // Script and the rest.
  answers['script.webassembly'] = present(self.WebAssembly);
  answers['script.shared_array_buffer'] = present(self.SharedArrayBuffer);
  answers['script.scheduler'] = present(self.scheduler);
  answers['script.request_idle_callback'] = present(self.requestIdleCallback);
  answers['script.navigation_api'] = present(self.navigation);
  answers['script.compression_streams'] = present(self.CompressionStream);
  answers['script.intl_segmenter'] = !!(self.Intl && Intl.Segmenter);
  answers['device.geolocation'] = present(navigator.geolocation);
  answers['device.gamepad'] = !!navigator.getGamepads;
  answers['device.bluetooth'] = present(navigator.bluetooth);
  answers['device.usb'] = present(navigator.usb);
  answers['device.serial'] = present(navigator.serial);
  answers['device.hid'] = present(navigator.hid);
  answers['device.midi'] = !!navigator.requestMIDIAccess;
  answers['device.battery'] = !!navigator.getBattery;
  answers['notifications'] = present(self.Notification);
  answers['push'] = present(self.PushManager);
  answers['background_sync'] = present(self.SyncManager);
  answers['clipboard'] = present(navigator.clipboard);
  answers['web_share'] = !!navigator.share;
  answers['payment_request'] = present(self.PaymentRequest);
  answers['broadcast_channel'] = present(self.BroadcastChannel);
  answers['css.container_queries'] = CSS.supports('container-type: inline-size');
  answers['css.has'] = CSS.supports('selector(:has(a))');
  answers['css.nesting'] = CSS.supports('selector(&)');
  return answers;
}
