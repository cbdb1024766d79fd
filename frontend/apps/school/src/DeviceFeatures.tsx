// 本机功能: every native capability record as this computer answered it, with its limitation texts.
// The records are shown, never acted on: print, export and share stay disabled while they say so.
import { formatBytes, formatCount, limitationsOf, useCapabilities, useI18n, type Capabilities } from '@quillora/core';
import { Card } from '@quillora/design-system';

type RecordName = keyof Capabilities;

const ORDER: RecordName[] = ['file', 'print', 'export', 'share', 'lan', 'push'];

function field(record: unknown, name: string): unknown {
  return typeof record === 'object' && record !== null ? (record as Record<string, unknown>)[name] : undefined;
}

/** The one-line state of a record, as a catalog key. */
function stateKey(name: RecordName, record: unknown): string {
  if (record === null || record === undefined) return 'account.features.unavailable';
  switch (name) {
    case 'file':
      return field(record, 'fileSave') === true ? 'account.features.fileOn' : 'account.features.off';
    case 'lan':
      return field(record, 'scanSupported') === true ? 'account.features.on' : 'account.features.lanReadOnly';
    case 'push':
      return field(record, 'status') === 'unsupported' ? 'account.features.pushPolling' : 'account.features.pushOther';
    default:
      return field(record, 'supported') === true ? 'account.features.on' : 'account.features.off';
  }
}

/** A record's raw value for the folded details: texts as they are, byte counts as sizes. */
function valueText(key: string, value: unknown, t: (k: string) => string): string {
  if (typeof value === 'boolean') return t(value ? 'common.yes' : 'common.no');
  if (typeof value === 'number') return /Bytes$/.test(key) ? formatBytes(value) : formatCount(value);
  if (Array.isArray(value)) return value.map((v) => valueText(key, v, t)).join(' · ');
  if (typeof value === 'string') return value;
  return JSON.stringify(value);
}

export function DeviceFeatures() {
  const { t } = useI18n();
  const capabilities = useCapabilities();
  return (
    <Card title={t('account.features.title')}>
      {capabilities === undefined ? (
        <p role="status">{t('common.loading')}</p>
      ) : (
        <ul className="rp-grid-2" aria-label={t('account.features.title')}>
          {ORDER.map((name) => {
            const record = capabilities[name];
            const limitations = limitationsOf(record);
            const fields =
              typeof record === 'object' && record !== null
                ? Object.entries(record as Record<string, unknown>).filter(([k]) => k !== 'limitations')
                : [];
            return (
              <li key={name} className="rp-stack" data-capability={name}>
                <strong>{t(`account.features.${name}`)}</strong>
                <span>{t(stateKey(name, record))}</span>
                {limitations.length > 0 ? (
                  <ul className="rp-stack">
                    {limitations.map((text, i) => (
                      <li key={i}>{text}</li>
                    ))}
                  </ul>
                ) : null}
                {fields.length > 0 ? (
                  <details>
                    <summary>{t('account.features.details')}</summary>
                    <div className="rp-table-wrap">
                      <table className="rp-table">
                        <tbody>
                          {fields.map(([key, value]) => (
                            <tr key={key}>
                              <th scope="row">
                                <code>{key}</code>
                              </th>
                              <td>
                                <code>{valueText(key, value, t)}</code>
                              </td>
                            </tr>
                          ))}
                        </tbody>
                      </table>
                    </div>
                  </details>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}
