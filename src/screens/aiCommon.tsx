// Pieces of the AI consent dialogs: the exact preview of what is sent and the consent check box.
import { consentBoxText } from '../ai';

export function JsonPreview({ value, tall }: { value: unknown; tall?: boolean }) {
  return <pre class={tall ? 'ai-preview tall' : 'ai-preview'}>{JSON.stringify(value, null, 2)}</pre>;
}

export function ConsentBox(props: { label: string; on: boolean; onChange: (on: boolean) => void; text?: string }) {
  return (
    <label class="check">
      <input type="checkbox" checked={props.on} onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)} />
      <span>{props.text ?? consentBoxText(props.label)}</span>
    </label>
  );
}
