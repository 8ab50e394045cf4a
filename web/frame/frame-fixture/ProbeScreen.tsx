// A lazily loaded screen of the fixture page, in a module of its own.
import { Modal } from '../Modal';

export function ProbeScreen({ onClose }: { onClose(): void }) {
  return (
    <Modal
      title="Probe screen"
      onClose={onClose}
      footer={
        <button type="button" className="primary" onClick={onClose}>
          Done
        </button>
      }
    >
      <label className="label" htmlFor="probe-name">
        Name
      </label>
      <input id="probe-name" className="input" />
    </Modal>
  );
}
