// Finding eSCL scanners: discovery with cancel, a typed address, reading one device's capabilities
// (summarised as text), and registering it with its capability digest. Leaving the panel cancels the
// open LAN session.
import { useEffect, useState, useSyncExternalStore, type FormEvent } from 'react';
import {
  LanController,
  errorMessage,
  isPrivateAddress,
  lanCapabilities,
  showToast,
  useI18n,
  type EsclSummary,
  type LanCapabilities,
  type LanDevice,
} from '@quillora/core';
import { Badge, BidiText, Button, Card } from '@quillora/design-system';
import { registerDevice } from '../school-api';

function Summary({ summary }: { summary: EsclSummary }) {
  const { t } = useI18n();
  const rows: [string, string][] = [
    [t('lan.summary.model'), summary.makeAndModel || '—'],
    [t('lan.summary.colorModes'), summary.colorModes.join('、') || '—'],
    [t('lan.summary.resolutions'), summary.resolutions.map((r) => t('lan.dpi', { value: r })).join('、') || '—'],
    [t('lan.summary.sources'), summary.sources.map((s) => t(`lan.summary.${s}`)).join('、') || '—'],
    [
      t('lan.summary.maxSize'),
      summary.maxSizeMm ? t('lan.mm', { width: summary.maxSizeMm.width, height: summary.maxSizeMm.height }) : '—',
    ],
  ];
  // Device texts are shown as text only, never as markup.
  return (
    <dl className="rp-stack" data-escl-summary="">
      {rows.map(([label, value]) => (
        <div key={label} className="rp-row">
          <dt className="rp-muted">{label}</dt>
          <dd>
            <BidiText>{value}</BidiText>
          </dd>
        </div>
      ))}
    </dl>
  );
}

export function ScannerFinder({ canRegister, onRegistered }: { canRegister: boolean; onRegistered: () => void }) {
  const { t } = useI18n();
  const [controller] = useState(() => new LanController());
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  const [caps, setCaps] = useState<LanCapabilities | null>(null);
  const [address, setAddress] = useState('');
  const [addressError, setAddressError] = useState(false);
  const [registering, setRegistering] = useState<string | null>(null);
  const [registered, setRegistered] = useState<Set<string>>(new Set());

  useEffect(() => {
    let live = true;
    lanCapabilities().then(
      (c) => live && setCaps(c),
      () => undefined,
    );
    return () => {
      live = false;
      controller.dispose();
    };
  }, [controller]);

  const busy = state.phase !== 'idle' && state.phase !== 'ready';
  const finding = state.phase === 'beginning' || state.phase === 'discovering' || state.phase === 'targeting';

  const submitAddress = (e: FormEvent) => {
    e.preventDefault();
    const text = address.trim();
    if (!isPrivateAddress(text)) return setAddressError(true);
    setAddressError(false);
    controller.dispatch({ type: 'manual', address: text });
  };

  const register = async (d: LanDevice) => {
    if (!d.probe) return;
    setRegistering(d.ticket);
    try {
      await registerDevice({
        name: d.source === 'manual' ? d.probe.summary.makeAndModel || d.name : d.name,
        makeAndModel: d.probe.summary.makeAndModel,
        source: d.source === 'bonjour' ? 'discovered' : 'manual',
        capabilitySha256: d.probe.sha256,
      });
      setRegistered((s) => new Set(s).add(d.ticket));
      showToast(t('lan.registeredToast', { name: d.name }), 'ok');
      onRegistered();
    } catch (err) {
      showToast(errorMessage(err, t), 'error');
    } finally {
      setRegistering(null);
    }
  };

  return (
    <Card title={t('lan.title')}>
      <div className="rp-stack" data-scanners="">
        {caps && !caps.scanSupported ? <p>{t('lan.readOnly')}</p> : null}
        {caps ? (
          <details>
            <summary>{t('lan.limitations')}</summary>
            <p className="rp-muted">{t('lan.protocols', { protocols: caps.protocols.join('、') })}</p>
            <ul>
              {caps.limitations.map((l) => (
                <li key={l}>{l}</li>
              ))}
            </ul>
          </details>
        ) : null}
        <div className="rp-row">
          <Button variant="primary" icon="scanner" busy={finding} disabled={busy} onClick={() => controller.dispatch({ type: 'discover' })}>
            {state.stale || state.error ? t('lan.restart') : t('lan.discover')}
          </Button>
          {finding ? (
            <Button variant="ghost" icon="close" onClick={() => controller.dispatch({ type: 'cancel' })}>
              {t('lan.cancel')}
            </Button>
          ) : null}
        </div>
        {state.phase === 'discovering' || state.phase === 'beginning' ? <p role="status">{t('lan.discovering')}</p> : null}
        {state.phase === 'probing' ? <p role="status">{t('lan.probing')}</p> : null}
        {state.cancelled && state.phase === 'idle' ? <p>{t('lan.cancelled')}</p> : null}

        <form className="rp-row" onSubmit={submitAddress}>
          <label className="rp-field">
            <span className="rp-field-label">{t('lan.manual')}</span>
            <input
              className="rp-input"
              name="address"
              value={address}
              placeholder="192.168.1.50:8080"
              maxLength={21}
              aria-invalid={addressError}
              onChange={(e) => setAddress(e.target.value)}
            />
            {addressError ? <span className="rp-field-error">{t('lan.addressInvalid')}</span> : null}
          </label>
          <Button type="submit" variant="secondary" disabled={busy}>
            {t('lan.addAddress')}
          </Button>
        </form>

        {state.error ? (
          <div className="rp-banner rp-banner-error" role="alert">
            {errorMessage(state.error, t)}
          </div>
        ) : null}
        {state.stale ? (
          <div className="rp-banner rp-banner-warning" role="status">
            {t('lan.expired')}
          </div>
        ) : null}
        {state.truncated ? <p className="rp-muted">{t('lan.truncated')}</p> : null}
        {state.searched && state.devices.length === 0 && !state.error ? <p>{t('lan.none')}</p> : null}

        {state.devices.length > 0 ? (
          <ul className="rp-hairline-list" aria-disabled={state.stale} data-stale={state.stale ? '' : undefined}>
            {state.devices.map((d) => (
              <li key={d.ticket} className={state.stale ? 'rp-hairline-item rp-muted' : 'rp-hairline-item'}>
                <div className="rp-stack">
                  <div className="rp-row">
                    <span className="rp-hairline-title">
                      <BidiText>{d.name}</BidiText>
                    </span>
                    <span className="rp-hairline-meta">
                      {d.address}:{d.port}
                    </span>
                    <Badge tone="info">{d.source === 'bonjour' ? t('lan.source.bonjour') : t('lan.source.manual')}</Badge>
                    <Badge tone={d.state === 'probed' ? 'ok' : d.state === 'failed' ? 'error' : 'neutral'}>
                      {t(`lan.state.${d.state}`)}
                    </Badge>
                  </div>
                  {d.probe ? <Summary summary={d.probe.summary} /> : null}
                  <div className="rp-row">
                    {d.state === 'unverified' || d.state === 'probing' ? (
                      <Button
                        size="sm"
                        variant="secondary"
                        busy={d.state === 'probing'}
                        disabled={state.phase !== 'ready' || state.stale}
                        onClick={() => controller.dispatch({ type: 'probe', ticket: d.ticket })}
                      >
                        {t('lan.probe')}
                      </Button>
                    ) : null}
                    {d.probe ? (
                      <Button
                        size="sm"
                        variant="primary"
                        disabled={!canRegister || registered.has(d.ticket)}
                        busy={registering === d.ticket}
                        onClick={() => void register(d)}
                      >
                        {registered.has(d.ticket) ? t('lan.done') : t('lan.register')}
                      </Button>
                    ) : null}
                  </div>
                </div>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </Card>
  );
}
