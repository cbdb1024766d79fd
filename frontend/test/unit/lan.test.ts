import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBridgeForTests } from '../../packages/core/src/native/bridge';
import {
  initialLanState,
  isPrivateAddress,
  lanErrorCodeOf,
  lanTransition,
  LanController,
  summarizeEscl,
  type LanState,
} from '../../packages/core/src/native/lan';
import { FakeDevices } from '../fakes/deviceCommands';

// A flatbed-and-feeder device, as printers with a scanner describe themselves.
const FULL_XML = `<?xml version="1.0" encoding="UTF-8"?>
<scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">
  <pwg:Version>2.63</pwg:Version>
  <pwg:MakeAndModel>Acme <b>Scan</b> 3000</pwg:MakeAndModel>
  <scan:Platen><scan:PlatenInputCaps>
    <scan:MaxWidth>2550</scan:MaxWidth><scan:MaxHeight>3508</scan:MaxHeight>
    <scan:SettingProfiles><scan:SettingProfile>
      <scan:ColorModes><scan:ColorMode>RGB24</scan:ColorMode><scan:ColorMode>Grayscale8</scan:ColorMode></scan:ColorModes>
      <scan:SupportedResolutions><scan:DiscreteResolutions>
        <scan:DiscreteResolution><scan:XResolution>600</scan:XResolution><scan:YResolution>600</scan:YResolution></scan:DiscreteResolution>
        <scan:DiscreteResolution><scan:XResolution>300</scan:XResolution><scan:YResolution>300</scan:YResolution></scan:DiscreteResolution>
      </scan:DiscreteResolutions></scan:SupportedResolutions>
    </scan:SettingProfile></scan:SettingProfiles>
  </scan:PlatenInputCaps></scan:Platen>
  <scan:Adf><scan:AdfSimplexInputCaps><scan:MaxWidth>2550</scan:MaxWidth><scan:MaxHeight>4200</scan:MaxHeight>
    <scan:SettingProfiles><scan:SettingProfile><scan:ColorModes><scan:ColorMode>RGB24</scan:ColorMode></scan:ColorModes></scan:SettingProfile></scan:SettingProfiles>
  </scan:AdfSimplexInputCaps></scan:Adf>
</scan:ScannerCapabilities>`;

// The namespace peer's document: make and model only.
const MINIMAL_XML =
  '<?xml version="1.0" encoding="UTF-8"?>\n<scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03">' +
  '<pwg:Version xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">2.63</pwg:Version>' +
  '<pwg:MakeAndModel xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">Quillora Test Scanner</pwg:MakeAndModel>' +
  '</scan:ScannerCapabilities>\n';

describe('eSCL summaries', () => {
  it('reads make and model, colour modes, resolutions, sources and the largest area as text', () => {
    expect(summarizeEscl(FULL_XML)).toEqual({
      makeAndModel: 'Acme Scan 3000', // markup inside is text, never rendered
      colorModes: ['RGB24', 'Grayscale8'],
      resolutions: [300, 600],
      sources: ['platen', 'feeder'],
      maxSizeMm: { width: 216, height: 356 },
    });
  });

  it('reads a minimal document and refuses one that is not a capability document', () => {
    expect(summarizeEscl(MINIMAL_XML)).toEqual({
      makeAndModel: 'Quillora Test Scanner',
      colorModes: [],
      resolutions: [],
      sources: [],
      maxSizeMm: undefined,
    });
    expect(summarizeEscl('<html><body>hi</body></html>')).toBeNull();
    expect(summarizeEscl('<scan:ScannerCapabilities')).toBeNull();
  });
});

describe('typed addresses', () => {
  it.each([
    ['192.168.1.50:8080', true],
    ['10.77.0.2', true],
    ['172.16.0.1:1', true],
    ['172.32.0.1', false],
    ['8.8.8.8', false],
    ['10.0.0.01', false],
    ['10.0.0.1:0', false],
    ['10.0.0.1:65536', false],
    [' 10.0.0.1', false],
    ['10.0.0', false],
  ])('%s → %s', (text, ok) => expect(isPrivateAddress(text)).toBe(ok));
});

describe('scanner flow transitions', () => {
  let n = 0;
  const makeId = () => `id-${++n}`;
  const session = (operationId: string) => ({ operationId, generation: `g-${operationId}`, expiresAt: 180_000 });
  const step = (s: LanState, e: Parameters<typeof lanTransition>[1]) => lanTransition(s, e, makeId);

  it('a typed address after a discovery cancels the bound session and begins a new one', () => {
    let t = step(initialLanState, { type: 'discover' });
    expect(t.effects).toEqual([{ type: 'begin', operationId: 'id-1' }]);
    t = step(t.state, { type: 'begun', operationId: 'id-1', session: session('id-1') });
    expect(t.effects).toEqual([{ type: 'discover', session: session('id-1') }]);
    t = step(t.state, { type: 'found', operationId: 'id-1', devices: [], truncated: false });
    expect(t.state.phase).toBe('ready');

    t = step(t.state, { type: 'manual', address: '10.77.0.2:8080' });
    expect(t.effects).toEqual([
      { type: 'cancel', session: session('id-1') },
      { type: 'begin', operationId: 'id-2' },
    ]);
    t = step(t.state, { type: 'begun', operationId: 'id-2', session: session('id-2') });
    expect(t.effects).toEqual([{ type: 'manual', session: session('id-2'), address: '10.77.0.2:8080' }]);
  });

  it('a late answer of a session the page has left is closed or ignored', () => {
    let t = step(initialLanState, { type: 'discover' });
    const id = t.effects[0].type === 'begin' ? t.effects[0].operationId : '';
    t = step(t.state, { type: 'cancel' });
    expect(t.state.phase).toBe('idle');
    t = step(t.state, { type: 'begun', operationId: id, session: session(id) });
    expect(t.effects).toEqual([{ type: 'cancel', session: session(id) }]);
    const found = step(t.state, { type: 'found', operationId: id, devices: [], truncated: false });
    expect(found.state).toBe(t.state);
  });

  it('greys the list out when the session deadline passes', () => {
    const ready = step(
      { ...initialLanState, phase: 'ready', session: session('s') },
      {
        type: 'found',
        operationId: 's',
        devices: [{ ticket: 't', name: 'n', address: '10.0.0.5', port: 80, source: 'manual' }],
        truncated: false,
      },
    ).state;
    expect(step(ready, { type: 'tick', now: 179_999 }).state).toBe(ready);
    const expired = step(ready, { type: 'tick', now: 180_000 }).state;
    expect(expired).toMatchObject({ stale: true, session: null, phase: 'idle' });
    expect(step(expired, { type: 'probe', ticket: 't' }).effects).toEqual([]);
  });
});

describe('scanner flow over the LAN commands', () => {
  let fake: FakeDevices;
  let controller: LanController;
  const settled = async (check: (s: LanState) => boolean) => {
    for (let i = 0; i < 500 && !check(controller.getState()); i++) await new Promise((r) => setTimeout(r, 2));
    expect(check(controller.getState())).toBe(true);
    return controller.getState();
  };
  beforeEach(() => {
    fake = new FakeDevices();
    fake.devices = [{ name: 'Quillora Test Scanner', address: '10.77.0.2', port: 8080, source: 'bonjour' }];
    fake.probeAnswers.set('10.77.0.2:8080', { xml: MINIMAL_XML });
    setBridgeForTests(fake.bridge());
    controller = new LanController();
  });
  afterEach(() => {
    controller.dispose();
    setBridgeForTests(undefined);
  });

  it('discovers, then a typed address runs in a fresh session the native side accepts', async () => {
    controller.dispatch({ type: 'discover' });
    const found = await settled((s) => s.phase === 'ready');
    expect(found.devices).toMatchObject([{ name: 'Quillora Test Scanner', source: 'bonjour', state: 'unverified' }]);
    const first = found.session!.operationId;

    controller.dispatch({ type: 'manual', address: '10.77.0.2:8080' });
    const typed = await settled((s) => s.phase === 'ready' && s.session?.operationId !== first);
    expect(typed.error).toBeNull();
    expect(typed.devices).toMatchObject([{ source: 'manual', address: '10.77.0.2', port: 8080 }]);
    const names = fake.calls.map((c) => c.name);
    expect(names.slice(names.indexOf('native_lan_discover') + 1)).toEqual([
      'native_lan_cancel',
      'native_lan_begin',
      'native_lan_manual_target',
    ]);
  });

  it('a ticket is used once: a probed device cannot be probed again', async () => {
    controller.dispatch({ type: 'discover' });
    const ready = await settled((s) => s.phase === 'ready');
    const ticket = ready.devices[0].ticket;
    controller.dispatch({ type: 'probe', ticket });
    const probed = await settled((s) => s.devices[0].state === 'probed');
    expect(probed.devices[0].probe).toMatchObject({ summary: { makeAndModel: 'Quillora Test Scanner' } });
    expect(probed.devices[0].probe!.sha256).toMatch(/^[0-9a-f]{64}$/);
    controller.dispatch({ type: 'probe', ticket });
    expect(fake.calls.filter((c) => c.name === 'native_lan_probe')).toHaveLength(1);
  });

  it('after a probe failure the list is stale and the next discovery begins a new session', async () => {
    fake.probeAnswers.set('10.77.0.2:8080', { code: 'HTTP_REJECTED' });
    controller.dispatch({ type: 'discover' });
    const ready = await settled((s) => s.phase === 'ready');
    controller.dispatch({ type: 'probe', ticket: ready.devices[0].ticket });
    const failed = await settled((s) => s.stale);
    expect(lanErrorCodeOf(failed.error)).toBe('HTTP_REJECTED');
    expect(failed.session).toBeNull();
    expect(fake.currentLanSession).toBeNull();

    fake.probeAnswers.set('10.77.0.2:8080', { xml: MINIMAL_XML });
    controller.dispatch({ type: 'discover' });
    const again = await settled((s) => s.phase === 'ready' && !s.stale);
    expect(again.error).toBeNull();
    expect(fake.calls.filter((c) => c.name === 'native_lan_begin')).toHaveLength(2);
  });

  it('cancel during discovery ends quietly; leaving cancels the open session', async () => {
    fake.discoverHangs = true;
    controller.dispatch({ type: 'discover' });
    await settled((s) => s.phase === 'discovering');
    controller.dispatch({ type: 'cancel' });
    const after = await settled((s) => s.phase === 'idle');
    expect(after).toMatchObject({ cancelled: true, error: null });

    fake.discoverHangs = false;
    controller.dispatch({ type: 'discover' });
    await settled((s) => s.phase === 'ready');
    expect(fake.currentLanSession).not.toBeNull();
    controller.dispose();
    await new Promise((r) => setTimeout(r, 5));
    expect(fake.currentLanSession).toBeNull();
  });

  it('a refused typed address shows its code and closes the session', async () => {
    controller.dispatch({ type: 'manual', address: '192.168.9.9' });
    const failed = await settled((s) => s.phase === 'idle' && s.error !== null);
    expect(lanErrorCodeOf(failed.error)).toBe('INVALID_ADDRESS');
    expect(fake.currentLanSession).toBeNull();
  });
});
