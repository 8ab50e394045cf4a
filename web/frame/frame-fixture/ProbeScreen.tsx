// A lazily loaded screen of the fixture page, in a module of its own.
export function ProbeScreen({ onClose }: { onClose(): void }) {
  return (
    <div className="modal-backdrop">
      <div className="modal" role="dialog" aria-label="Probe screen">
        <h2>Probe screen</h2>
        <button type="button" className="primary" onClick={onClose}>Close</button>
      </div>
    </div>
  );
}
