// What this platform's native side offers: the file, print, export, share and LAN records and the
// push status, asked once at start. A failed call leaves its record null, which reads as "not
// available", so the actions it drives stay disabled.
import { useSyncExternalStore } from 'react';
import { invoke } from './bridge';

export type CapabilityRecord = Record<string, unknown>;

export interface Capabilities {
  file: CapabilityRecord | null;
  print: CapabilityRecord | null;
  export: CapabilityRecord | null;
  share: CapabilityRecord | null;
  lan: CapabilityRecord | null;
  push: CapabilityRecord | null;
}

const COMMANDS: Readonly<Record<keyof Capabilities, string>> = {
  file: 'native_file_capabilities',
  print: 'native_print_capabilities',
  export: 'native_export_capabilities',
  share: 'native_share_capabilities',
  lan: 'native_lan_capabilities',
  push: 'plugin:quillora-push|status',
};

let loaded: Capabilities | undefined;
let loading: Promise<Capabilities> | undefined;
const listeners = new Set<() => void>();

async function ask(command: string): Promise<CapabilityRecord | null> {
  try {
    const answer = await invoke(command, {});
    return answer !== null && typeof answer === 'object' && !Array.isArray(answer) ? (answer as CapabilityRecord) : null;
  } catch {
    return null;
  }
}

export function loadCapabilities(): Promise<Capabilities> {
  if (!loading) {
    const names = Object.keys(COMMANDS) as (keyof Capabilities)[];
    loading = Promise.all(names.map((name) => ask(COMMANDS[name]))).then((records) => {
      const out = {} as Capabilities;
      names.forEach((name, i) => {
        out[name] = records[i];
      });
      loaded = out;
      for (const listener of [...listeners]) listener();
      return out;
    });
  }
  return loading;
}

export function resetCapabilitiesForTests(): void {
  loaded = undefined;
  loading = undefined;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useCapabilities(): Capabilities | undefined {
  return useSyncExternalStore(subscribe, () => loaded);
}

function supported(record: CapabilityRecord | null | undefined): boolean {
  return record?.supported === true;
}

/** The three actions each screen's menu shows; each stays disabled unless its record says supported. */
export function actionAvailability(c: Capabilities | undefined): { print: boolean; export: boolean; share: boolean } {
  return { print: supported(c?.print), export: supported(c?.export), share: supported(c?.share) };
}

/** A record's limitation texts, in the order given. */
export function limitationsOf(record: CapabilityRecord | null | undefined): string[] {
  const list = record?.limitations;
  return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
}
